#pragma once
// The update-in-progress claim: a marker file in the product home naming the updater's process
// and when it started, read by other updaters and by the product's CLI.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "base/error.hpp"

namespace brindle::update {

inline constexpr std::uint64_t max_claim_age_s = 1200;
// A claim time further ahead of the clock than this is not believed.
inline constexpr std::uint64_t max_claim_clock_skew_s = 300;
// A process that started this much after a claim's time cannot have written it: its id was
// reused. The margin covers clock adjustments between the two readings.
inline constexpr std::uint64_t claim_start_slack_s = 30;

struct MarkerContent {
    std::optional<std::uint32_t> pid; // nullopt: the first line is not a number
    std::uint64_t claimed_at = 0;     // 0 when the second line is missing or not a number
};
// "<pid>\n<seconds since 1970>", each line trimmed; a leading '+' is accepted.
MarkerContent parse_marker(std::string_view text);
std::optional<MarkerContent> read_marker(const std::filesystem::path& marker);
// "1m 40s" at 60 s and more, else "59s".
std::string format_age(std::uint64_t seconds);

enum class ClaimVerdict {
    Live,  // its process runs and wrote it
    Stale, // too old, dated in the future, or without a valid id
    Dead,  // its process is gone, or the id now names a process started after the claim
};
// `now` in seconds since 1970.
ClaimVerdict judge_claim(const MarkerContent& m, std::uint64_t now);

struct UpdateClaim {
    std::filesystem::path marker;
    bool owned = false;
    // The claim time in the marker as this updater last wrote (or adopted) it: with the process
    // id, what tells this updater's marker from another's.
    std::uint64_t claimed_at = 0;
};

// The code of the error claim_update answers, so that callers can tell a held claim from other
// failures however the error is wrapped on its way up.
enum class ClaimErrc {
    held = 1,        // another live updater holds the claim
    unavailable = 2, // the claim's lock or marker could not be taken or written
};
const std::error_category& claim_category();
inline std::error_code make_error_code(ClaimErrc e) { return {static_cast<int>(e), claim_category()}; }
// Whether the error says another live updater holds the claim.
bool is_claim_held(const Error& e);
// Whether the update did not run for want of the claim: held by another, or not to be taken.
bool is_claim_refused(const Error& e);

// Takes (or adopts) the claim, or fails with the conflict message (code ClaimErrc::held) when
// another live updater holds it, and with code ClaimErrc::unavailable when the claim's lock or
// marker cannot be taken or written: an update without a claim could run beside another.
// `now` (seconds since 1970) is the claim time and the clock ages are measured against.
Result<UpdateClaim> claim_update(const std::filesystem::path& home, std::uint64_t now);
Result<UpdateClaim> claim_update(const std::filesystem::path& home);
// Writes the claim time anew (`now`, seconds since 1970) while the marker still names this
// process and the time it last wrote, in the same two lines and by an atomic replace, so that a
// long update is not taken for a dead one. False when the marker is another's or gone: then
// nothing is written.
Result<bool> refresh_claim(UpdateClaim& claim, std::uint64_t now);
// Removes the marker when the claim is owned and the marker still names this process and the
// time it last wrote; another updater's marker is left. The claim stays owned.
void release_claim(const UpdateClaim& claim);

} // namespace brindle::update

template <>
struct std::is_error_code_enum<brindle::update::ClaimErrc> : std::true_type {};
