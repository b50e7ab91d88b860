#include "update/claim.hpp"

#include <charconv>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/text.hpp"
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

const std::error_category& claim_category() {
    class Category final : public std::error_category {
    public:
        const char* name() const noexcept override { return "update claim"; }
        std::string message(int code) const override {
            switch (static_cast<ClaimErrc>(code)) {
            case ClaimErrc::held: return "another updater holds the update claim";
            case ClaimErrc::unavailable: return "the update claim could not be taken";
            }
            return "unknown update claim error";
        }
    };
    static const Category category;
    return category;
}

bool is_claim_held(const Error& e) { return e.code() == std::error_code(ClaimErrc::held); }

bool is_claim_refused(const Error& e) {
    return is_claim_held(e) || e.code() == std::error_code(ClaimErrc::unavailable);
}

std::string format_age(std::uint64_t seconds) {
    if (seconds >= 60) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
    return fmt::format("{}s", seconds);
}

Result<UpdateClaim> claim_update(const fs::path& home) {
    return claim_update(home, unix_seconds_now());
}

ClaimVerdict judge_claim(const MarkerContent& m, std::uint64_t now) {
    if (!m.pid) return ClaimVerdict::Stale;
    if (m.claimed_at > now + max_claim_clock_skew_s) return ClaimVerdict::Stale; // from the future
    if (now > m.claimed_at && now - m.claimed_at > max_claim_age_s) return ClaimVerdict::Stale;
    if (!platform::process_is_running(*m.pid)) return ClaimVerdict::Dead;
    // The id now belongs to a process that started after the claim was written: reused.
    if (auto started = platform::process_start_time_ms(*m.pid);
        started && *started / 1000 > m.claimed_at + claim_start_slack_s)
        return ClaimVerdict::Dead;
    return ClaimVerdict::Live;
}

namespace {

// How often the marker is tried, and the pause after a removal that failed.
constexpr int claim_attempts = 20;
constexpr std::chrono::milliseconds claim_retry_pause{25};

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
    fs::path out = p;
    out += std::string(suffix);
    return out;
}

// Updaters take, judge, refresh and remove claims one at a time under this lock, so that of two
// that find the same stale claim only one removes it; it goes with the process, however it ends.
Result<platform::FileLock> lock_claims(const fs::path& marker) {
    auto lock = platform::FileLock::acquire(with_suffix(marker, ".lock"));
    if (!lock)
        log::debug(log::target::update, "could not lock the update claim",
                   {log::Field::display("path", path_to_utf8(marker)), log::error_field("err", lock.error())});
    return lock;
}

std::string marker_text(std::uint32_t pid, std::uint64_t claimed_at) { return fmt::format("{}\n{}", pid, claimed_at); }

// The update does not run without the claim: it could run beside another updater.
Error claim_unavailable(const fs::path& marker, const Error& cause) {
    log::warn(log::target::update, "could not write update-in-progress marker",
              {log::Field::display("path", path_to_utf8(marker)), log::error_field("err", cause)});
    return Error(fmt::format("{:#}", cause), ClaimErrc::unavailable)
        .context(fmt::format("The update did not run: could not take the update claim {}", path_to_utf8(marker)));
}

// The marker still names this process and the time it last wrote.
bool still_ours(const UpdateClaim& claim) {
    auto m = read_marker(claim.marker);
    return m && m->pid == platform::current_pid() && m->claimed_at == claim.claimed_at;
}

} // namespace

Result<UpdateClaim> claim_update(const fs::path& home, std::uint64_t now) {
    const std::uint32_t own = platform::current_pid();
    const fs::path marker = paths::update_claim_marker(home);

    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    auto lock = lock_claims(marker);
    if (!lock) return fail(claim_unavailable(marker, lock.error()));
    const std::string text = marker_text(own, now);

    // The claim is taken only by creating the complete marker where there is none; a stale or
    // dead one is removed first, and then the same creation decides. On Windows a removed marker
    // keeps its name until its last reader lets go of it, and meanwhile it can be neither read
    // nor removed: that moment is waited out rather than taken for a claim we cannot write.
    std::optional<Error> removal_failed;
    for (int attempt = 0; attempt < claim_attempts; ++attempt) {
        if (removal_failed) std::this_thread::sleep_for(claim_retry_pause);
        auto created = platform::create_new_file(marker, text);
        if (!created) return fail(claim_unavailable(marker, created.error()));
        if (*created) return UpdateClaim{marker, true, now};

        if (auto m = read_marker(marker); m && judge_claim(*m, now) == ClaimVerdict::Live) {
            if (*m->pid != own) {
                std::uint64_t age = now > m->claimed_at ? now - m->claimed_at : 0;
                return fail(Error(fmt::format("Another Brindle update is already running (PID {}, started {} ago). "
                                              "Wait for it to finish, or close the window or dashboard tab that "
                                              "started it, then try again.",
                                              *m->pid, format_age(age)),
                                  ClaimErrc::held));
            }
            return UpdateClaim{marker, true, m->claimed_at}; // our own claim: adopt it unchanged
        }
        removal_failed.reset();
        if (!fs::remove(marker, ec) && ec && ec != std::errc::no_such_file_or_directory) removal_failed = Error::os(ec);
    }
    return fail(claim_unavailable(marker, removal_failed ? *removal_failed : Error("the marker keeps coming back")));
}

Result<bool> refresh_claim(UpdateClaim& claim, std::uint64_t now) {
    if (!claim.owned) return false;
    auto lock = lock_claims(claim.marker); // without it the check still stands; nobody else writes our id
    if (!still_ours(claim)) return false;
    const auto own = platform::current_pid();
    auto written = platform::write_file_replacing(claim.marker, marker_text(own, now));
    if (!written) return fail(std::move(written.error()));
    claim.claimed_at = now;
    return true;
}

void release_claim(const UpdateClaim& claim) {
    if (!claim.owned) return;
    auto lock = lock_claims(claim.marker);
    if (!still_ours(claim)) return; // gone, or another updater's since ours went stale: not ours to remove
    std::error_code ec;
    if (!fs::remove(claim.marker, ec) && ec && ec != std::errc::no_such_file_or_directory)
        log::warn(log::target::update, "could not remove completed update marker",
                  {log::Field::display("path", path_to_utf8(claim.marker)), log::error_field("err", Error::os(ec))});
}

} // namespace brindle::update
