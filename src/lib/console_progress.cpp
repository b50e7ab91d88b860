/*
 * Turns bootstrap events into console output. ConsoleProgress receives every emit, keeps only the
 * bootstrap channel, and either echoes the payload or hands the parsed event to TextProgress.
 * TextProgress keeps state between events: a manifest event resets the stage numbering and the
 * remembered failure, and later stage and log events are labelled from it. Protocol lines are
 * filtered once per stage run. A single mutex guards emit and the exit code, so output from
 * concurrent emits is not interleaved within a payload.
 */
#include "lib/console_progress.hpp"

#include <fmt/format.h>

#include "bootstrap/event.hpp"
#include "powershell/protocol.hpp"

namespace brindle::app {

namespace {

// A missing key and a non-string value both give an empty string, so callers treat empty as
// absent; for example, a stage with no title is shown by its name.
std::string string_at(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::string TextProgress::stage_label(const std::string& name) const {
    auto it = stages_.find(name);
    // A stage the manifest did not list gets its name in brackets only, such as `[cleanup]`. A
    // listed one reads like `[2/5] Fetch sources`.
    if (it == stages_.end()) return fmt::format("[{}]", name);
    return fmt::format("[{}/{}] {}", it->second.number, count_, it->second.title);
}

// The first line of a run that the protocol takes as its answer; later look-alikes are output.
bool TextProgress::is_protocol_line(const std::string& label, const std::string& line) {
    // Only the first matching line of each run of a label is swallowed; a second identical frame
    // in the same run prints as output.
    if (answered_.contains(label)) return false;
    bool answer = false;
    // Stage frames are recognised only after a manifest line was seen and only for stages the
    // manifest listed. A run that never sent a manifest line has all its log lines printed.
    if (label == powershell::manifest_stage_label) {
        answer = powershell::parse_manifest(line).has_value();
        if (answer) script_protocol_ = true;
    } else if (script_protocol_ && stages_.contains(label)) {
        answer = powershell::frame_in_line(line, label).has_value();
    }
    if (answer) answered_.insert(label);
    return answer;
}

std::string TextProgress::lines(const nlohmann::json& event) {
    const std::string type = string_at(event, "type");
    if (type == "manifest") {
        // Every manifest starts the numbering again, so a second manifest in one process renumbers
        // the stages from 1.
        stages_.clear();
        last_failure_.reset();
        count_ = 0;
        if (auto s = event.find("stages"); s != event.end() && s->is_array()) {
            for (const auto& stage : *s) {
                auto name = string_at(stage, "name"), title = string_at(stage, "title");
                // A repeated name overwrites its entry but still advances the count. For names a,
                // b, a the header says 3 steps, with b as 2/3 and a as 3/3.
                stages_[name] = Stage{++count_, title.empty() ? name : title};
            }
        }
        // For example, one stage gives "1 step" and three give "3 steps".
        return fmt::format("{} {}\n", count_, count_ == 1 ? "step" : "steps");
    }
    if (type == "stage") {
        auto label = stage_label(string_at(event, "name"));
        auto state = string_at(event, "state");
        if (state == "running") {
            // Clearing the label lets the next run of this stage have its own result frame
            // swallowed.
            answered_.erase(string_at(event, "name")); // a fresh run of the stage
            return label + "\u2026\n";
        }
        if (state == "succeeded") {
            auto ms = event.find("durationMs");
            if (ms != event.end() && ms->is_number())
                return fmt::format("{}: done in {:.1f} s\n", label, ms->get<double>() / 1000.0);
            return label + ": done\n";
        }
        if (state == "skipped") {
            std::string reason;
            if (auto r = event.find("result"); r != event.end() && r->is_object()) reason = string_at(*r, "reason");
            return reason.empty() ? label + ": skipped\n" : fmt::format("{}: skipped ({})\n", label, reason);
        }
        if (state == "failed") {
            auto error = string_at(event, "error");
            // Stored so the closing failed event that repeats this text prints nothing.
            last_failure_ = error;
            return fmt::format("{}: failed: {}\n", label, error);
        }
        // Any other state prints nothing.
        return {};
    }
    if (type == "log") {
        auto line = string_at(event, "line");
        if (is_protocol_line(string_at(event, "stage"), line)) return {};
        return fmt::format("    {}\n", line);
    }
    if (type == "complete") {
        // A present, non-null marker reads as an install; an absent or null one reads as an
        // update.
        bool install = event.contains("marker") && !event["marker"].is_null();
        return fmt::format("Brindle Agent is {} in {}\n", install ? "installed" : "updated",
                           string_at(event, "installRoot"));
    }
    if (type == "failed") {
        // The same failure comes once with its stage and once more at the very end.
        auto error = string_at(event, "error");
        if (last_failure_ == error) return {};
        // A different error replaces the stored one, so two different failures in a row both
        // print.
        last_failure_ = error;
        return fmt::format("Failed: {}\n", error);
    }
    return {};
}

Result<void> ConsoleProgress::emit(std::string_view channel, std::string payload_json) {
    // Events on other channels are dropped with success.
    if (channel != bootstrap::bootstrap_channel) return {};
    std::lock_guard lock(mutex_);
    std::string out;
    if (format_ == ProgressFormat::Json) {
        out = std::move(payload_json);
        out += '\n';
    } else {
        // Parsed without exceptions, so malformed text yields a discarded value instead of
        // throwing.
        auto event = nlohmann::json::parse(payload_json, nullptr, false);
        if (event.is_discarded()) return fail("event payload is not JSON");
        out = text_.lines(event);
    }
    // Nobody reading (no console, a closed pipe): said once, then the log and the exit code
    // are what is left.
    if (out.empty() || unwritable_) return {};
    // A short write or a failed flush makes only this call fail; later calls return success
    // without writing anything.
    if (std::fwrite(out.data(), 1, out.size(), out_) != out.size() || std::fflush(out_) != 0) {
        unwritable_ = true;
        return fail("could not write the progress");
    }
    return {};
}

void ConsoleProgress::request_exit(int code) {
    std::lock_guard lock(mutex_);
    // Taken under the same lock as requested_exit, since the two may run on different threads.
    exit_code_ = code;
}

std::optional<int> ConsoleProgress::requested_exit() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

} // namespace brindle::app
