#pragma once
// The ref that selects the cached script: a commit (immutable) or a branch (mutable).

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "install_script/script_file.hpp"

namespace brindle::install_script {

struct ScriptRef {
    enum class Kind { Immutable, Mutable };
    Kind kind;
    // The pin's text exactly as given, untrimmed.
    std::string text;

    bool immutable() const { return kind == Kind::Immutable; }
    friend bool operator==(const ScriptRef&, const ScriptRef&) = default;
};

// A commit pin that is a git SHA wins; otherwise a branch pin that is not blank; otherwise an
// error naming the invalid commit pin, or saying that no pin was supplied.
Result<ScriptRef> choose_script_ref(const std::optional<std::string>& commit_pin,
                                    const std::optional<std::string>& branch_pin);

// "install-<ref>.ps1" (or ".sh"), where every character of the ref other than an ASCII letter,
// digit, "-", "." or "_" becomes one "_" (a multi-byte character too).
std::string cache_file_name(std::string_view ref, ScriptKind kind);

// <home>/bootstrap-cache/<cache_file_name>
std::filesystem::path cache_path(const std::filesystem::path& home, const ScriptRef& ref, ScriptKind kind);

} // namespace brindle::install_script
