#include "update/claim.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/text.hpp"
#include "bootstrap/marker.hpp"
#include "log/logger.hpp"
#include "paths/locations.hpp"
#include "platform/fs.hpp"
#include "platform/process_query.hpp"

namespace brindle::update {
namespace fs = std::filesystem;

namespace {

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

} // namespace

MarkerContent parse_marker(std::string_view text) {
    auto nl = text.find('\n');
    std::string_view first = text.substr(0, nl);
    MarkerContent m;
    m.pid = parse_unsigned<std::uint32_t>(trim_unicode(first));
    if (nl != std::string_view::npos) {
        std::string_view rest = text.substr(nl + 1);
        std::string_view second = rest.substr(0, rest.find('\n'));
        m.claimed_at = parse_unsigned<std::uint64_t>(trim_unicode(second)).value_or(0);
    }
    return m;
}

std::optional<MarkerContent> read_marker(const fs::path& marker) {
    auto text = platform::read_file(marker);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return parse_marker(*text);
}

std::string format_age(std::uint64_t seconds) {
    if (seconds >= 60) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
    return fmt::format("{}s", seconds);
}

std::variant<UpdateClaim, std::string> claim_update(const fs::path& home) {
    return claim_update(home, unix_seconds_now());
}

std::variant<UpdateClaim, std::string> claim_update(const fs::path& home, std::uint64_t now) {
    const std::uint32_t own = platform::current_pid();
    const fs::path marker = paths::update_claim_marker(home);

    if (auto m = read_marker(marker); m && m->pid) {
        std::uint64_t age = now > m->claimed_at ? now - m->claimed_at : 0;
        if (age <= max_claim_age_s && platform::process_is_running(*m->pid)) {
            if (*m->pid != own)
                return fmt::format("Another Brindle update is already running (PID {}, started {} ago). Wait for it "
                                   "to finish, or close the window or dashboard tab that started it, then try again.",
                                   *m->pid, format_age(age));
            return UpdateClaim{marker, true}; // our own claim: adopt it unchanged
        }
    }

    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    auto write = [&]() -> Result<void> {
        auto file = platform::File::create_truncate(marker);
        if (!file) return fail(std::move(file.error()));
        return file->write_all(fmt::format("{}\n{}", own, now));
    }();
    if (!write)
        log::warn(log::target::update, "could not write update-in-progress marker",
                  {log::Field::display("path", path_to_utf8(marker)), log::error_field("err", write.error())});
    return UpdateClaim{marker, true};
}

void release_claim(const UpdateClaim& claim) {
    if (!claim.owned) return;
    std::error_code ec;
    if (!fs::remove(claim.marker, ec) && ec && ec != std::errc::no_such_file_or_directory)
        log::warn(log::target::update, "could not remove completed update marker",
                  {log::Field::display("path", path_to_utf8(claim.marker)), log::error_field("err", Error::os(ec))});
}

} // namespace brindle::update
