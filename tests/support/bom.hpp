#pragma once
// The UTF-8 byte order mark, spelled out here rather than taken from the code under test.

#include <string>

namespace brindle::test {

inline const std::string bom = "\xEF\xBB\xBF";

} // namespace brindle::test
