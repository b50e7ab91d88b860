#pragma once
// One record for a run that is dropped before its end: the window was closed while it ran. It
// lives in the run's coroutine frame and speaks as that frame is destroyed, after the frames
// above it, so by then the running stage's processes were ended (and an update's claim let go).

#include <optional>
#include <string>
#include <string_view>

#include "log/logger.hpp"

namespace brindle::log {

class StoppedRun {
public:
    explicit StoppedRun(std::string_view target) : target_(target) {}
    StoppedRun(const StoppedRun&) = delete;
    StoppedRun& operator=(const StoppedRun&) = delete;

    ~StoppedRun() {
        if (finished_) return;
        auto stage = stage_ ? Field::debug("stage", *stage_) : Field::raw("stage", "None");
        if (claim_taken_)
            warn(target_, message, {stage, Field("claim_released", true)});
        else
            warn(target_, message, {stage});
    }

    void stage(std::string_view name) { stage_ = std::string(name); }
    // The run holds the update claim, which is released as the run is dropped.
    void claim_taken() { claim_taken_ = true; }
    // The run came to its end by itself: nothing to record.
    void finished() { finished_ = true; }

    static constexpr std::string_view message = "window closed mid-run; run stopped";

private:
    std::string_view target_;
    std::optional<std::string> stage_;
    bool claim_taken_ = false;
    bool finished_ = false;
};

} // namespace brindle::log
