#pragma once
// The completion marker: a small JSON file in the installed agent directory saying that the
// bootstrap finished, when, and from which pins. Written through a temporary file so a reader
// sees the old marker (or none before the first write) or the whole new one, never a part.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace brindle::bootstrap {

// The HEAD commit of the checkout in a folder ("git rev-parse HEAD"), trimmed; nullopt when git
// cannot be started, fails or prints nothing.
using HeadCommitReader = std::function<boost::asio::awaitable<std::optional<std::string>>(const std::filesystem::path&)>;

// Asks git for the HEAD commit of the checkout in a folder.
boost::asio::awaitable<std::optional<std::string>> git_head_commit(const std::filesystem::path& dir);

// The marker file's bytes: the object pretty-printed with two-space indents, sorted keys, LF.
std::string marker_file_text(const nlohmann::json& marker);

// The marker's content: when the bootstrap finished and from which pins.
nlohmann::json bootstrap_marker_content(std::uint64_t completed_at, const std::optional<std::string>& pinned_commit,
                                        const std::optional<std::string>& branch_pin);

// Writes <install root>/brindle-agent/.brindle-bootstrap-complete and returns its content.
boost::asio::awaitable<Result<nlohmann::json>> write_bootstrap_marker(const std::filesystem::path& install_root,
                                                                      std::optional<std::string> commit_pin,
                                                                      std::optional<std::string> branch_pin,
                                                                      HeadCommitReader read_head);

} // namespace brindle::bootstrap
