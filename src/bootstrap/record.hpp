#pragma once
// The record of the latest bootstrap, shared by the bootstrap commands and the task they start,
// and the status snapshot the front end reads from it.

#include <memory>
#include <optional>
#include <string>

#include "base/cancel.hpp"

namespace brindle::bootstrap {

struct BootstrapRecord {
    std::optional<std::string> install_root;
    std::optional<std::string> last_error;
    bool running = false;
    bool completed = false;
    std::shared_ptr<CancelChannel> cancel; // the sending end
};

struct BootstrapStatus {
    bool running = false;
    bool completed = false;
    std::optional<std::string> install_root;
    std::optional<std::string> last_error;

    static BootstrapStatus of(const std::optional<BootstrapRecord>& slot) {
        if (!slot) return {};
        return {slot->running, slot->completed, slot->install_root, slot->last_error};
    }
    // {"running":..,"completed":..,"install_root":..,"last_error":..}, absent values as null.
    std::string to_json() const;
};

} // namespace brindle::bootstrap
