#pragma once
// The application handle of a run without a window: the run's events go to a terminal or a
// deployment tool's pipe instead of a page. JSON: each payload as sent, one per line. Text: one
// readable line per stage transition and per failure, the script's own lines indented.

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/app_handle.hpp"
#include "lib/options.hpp"

namespace brindle::app {

// Turns events into readable lines; remembers the manifest to number and title the stages. The
// script's protocol lines (its manifest, each stage's result frame) are left out: the step lines
// already say what they say.
class TextProgress {
public:
    // The lines (each ending in a newline) that one event payload gives; possibly none.
    std::string lines(const nlohmann::json& event);

private:
    std::string stage_label(const std::string& name) const;
    bool is_protocol_line(const std::string& label, const std::string& line);

    struct Stage {
        std::size_t number;
        std::string title;
    };
    std::map<std::string, Stage> stages_;
    std::size_t count_ = 0;
    std::optional<std::string> last_failure_;
    // Set once the manifest line went by: the install script speaks the protocol (an update's
    // commands do not).
    bool script_protocol_ = false;
    // The output labels (stage runs, the manifest run) whose protocol line went by already.
    std::set<std::string> answered_;
};

class ConsoleProgress : public AppHandle {
public:
    ConsoleProgress(ProgressFormat format, std::FILE* out) : format_(format), out_(out) {}

    Result<void> emit(std::string_view channel, std::string payload_json) override;
    // Remembers the code; whoever drives the run decides when the process ends.
    void request_exit(int code) override;
    std::optional<int> requested_exit() const;

private:
    mutable std::mutex mutex_;
    ProgressFormat format_;
    std::FILE* out_;
    TextProgress text_;
    std::optional<int> exit_code_;
    bool unwritable_ = false;
};

} // namespace brindle::app
