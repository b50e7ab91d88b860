#pragma once
// One interactive window per product home: a second start finds the first one's window instead
// of opening another.

#include <filesystem>
#include <memory>
#include <optional>

namespace brindle::platform {

// Held for as long as this process's window may be open; released on destruction (or when the
// process ends, however it ends).
class InstanceLock {
public:
    explicit InstanceLock(std::shared_ptr<void> held) : held_(std::move(held)) {}

private:
    std::shared_ptr<void> held_;
};

// The home's instance lock, or nullopt when another process holds it. Windows: a named mutex
// per home (the path compared without regard to case), with the holder's process id beside it.
// POSIX: always taken; the GTK window makes no such check.
std::optional<InstanceLock> take_instance_lock(const std::filesystem::path& home);

// Brings the window of the process holding the home's lock to the front, restoring it when it
// is minimised. Waits up to `wait_ms` for that window to be shown (the holder may still be
// starting). False when there is no such window.
bool bring_instance_to_front(const std::filesystem::path& home, int wait_ms);

} // namespace brindle::platform
