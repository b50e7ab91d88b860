/*
 * Locks nothing: each call gets an InstanceLock holding nullptr, and bring_instance_to_front
 * always answers false.
 */
#include "platform/single_instance.hpp"

namespace brindle::platform {

std::optional<InstanceLock> take_instance_lock(const std::filesystem::path&) { return InstanceLock(nullptr); }

bool bring_instance_to_front(const std::filesystem::path&, int) { return false; }

} // namespace brindle::platform
