#pragma once
// Window sizes in logical pixels turned into physical ones for a DPI, and centring.
#include <windows.h>

namespace brindle::shell::win {

inline constexpr UINT base_dpi = 96;

inline int scale_to_dpi(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), base_dpi); }

// The outer size of a window of this style whose client area is width x height logical pixels.
SIZE outer_size(int width, int height, DWORD style, UINT dpi);

// The top-left corner that centres a window of this outer size in the work area; a window
// larger than the work area keeps its top-left corner inside it.
POINT centred_origin(SIZE outer, const RECT& work_area);

} // namespace brindle::shell::win
