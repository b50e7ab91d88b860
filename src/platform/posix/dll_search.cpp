#include "platform/dll_search.hpp"

namespace brindle::platform {

void restrict_dll_search() {}

} // namespace brindle::platform
