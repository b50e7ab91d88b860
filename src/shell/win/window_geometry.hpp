#pragma once
// Window sizes in logical pixels turned into physical ones for a DPI, and where the window opens.
// The per-monitor DPI functions (Windows 10 1607, GetDpiForMonitor 8.1) are taken at run time:
// where they are missing every monitor has the system's DPI and the frame its system metrics.
#include <windows.h>

#include <functional>

namespace brindle::shell::win {

inline constexpr UINT base_dpi = 96;

inline int scale_to_dpi(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), base_dpi); }

// The outer size of a window of this style whose client area is width x height logical pixels.
SIZE outer_size(int width, int height, DWORD style, UINT dpi);

// The top-left corner that centres a window of this outer size in the work area; a window
// larger than the work area keeps its top-left corner inside it.
POINT centred_origin(SIZE outer, const RECT& work_area);

// A monitor as a window placement needs it: its work area (physical pixels) and its DPI.
struct MonitorArea {
    RECT work;
    UINT dpi;
};

// The outer size of a window whose client area is width x height logical pixels at a DPI.
using OuterSize = std::function<SIZE(int width, int height, UINT dpi)>;

// Where a window opens, in physical pixels, and the DPI its size was computed for.
struct Placement {
    RECT rect;
    UINT dpi;
};

// A window of width x height logical pixels centred on a monitor, sized for that monitor's
// DPI (not the DPI of wherever the process or another window happens to be).
Placement centred_placement(int width, int height, const MonitorArea& monitor, const OuterSize& outer);

// The monitor nearest to a point (the cursor's, for a window that opens centred).
MonitorArea monitor_at(POINT point);

// The DPI of a window; the system's where the system has no per-window DPI.
UINT window_dpi(HWND window);

// GetSystemMetricsForDpi where it exists, else GetSystemMetrics.
int system_metric(int index, UINT dpi);

} // namespace brindle::shell::win
