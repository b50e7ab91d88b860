#include "shell/win/window_geometry.hpp"

#include <algorithm>

namespace brindle::shell::win {

SIZE outer_size(int width, int height, DWORD style, UINT dpi) {
    RECT r{0, 0, scale_to_dpi(width, dpi), scale_to_dpi(height, dpi)};
    AdjustWindowRectExForDpi(&r, style, FALSE, 0, dpi);
    return {r.right - r.left, r.bottom - r.top};
}

POINT centred_origin(SIZE outer, const RECT& work_area) {
    auto centre = [](LONG lo, LONG hi, LONG size) { return std::max(lo, lo + (hi - lo - size) / 2); };
    return {centre(work_area.left, work_area.right, outer.cx), centre(work_area.top, work_area.bottom, outer.cy)};
}

} // namespace brindle::shell::win
