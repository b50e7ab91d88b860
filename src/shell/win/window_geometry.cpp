/*
 * Turns a client-area size in logical pixels into a physical outer window size for a DPI, and
 * finds where such a window opens centred on a monitor. The per-DPI user32 functions and shcore's
 * GetDpiForMonitor are looked up once, on the first call to dpi_functions. Each public function
 * tests its entry and falls back to the system-DPI call when it is null. monitor_at starts from
 * the primary screen's size and the device-context DPI, then replaces each with what the monitor
 * itself reports.
 */
#include "shell/win/window_geometry.hpp"

#include <shellscalingapi.h>

#include <algorithm>

namespace brindle::shell::win {

namespace {

template <class F>
F user32_function(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    // A null module or a missing export gives a null pointer, which every caller tests before
    // calling through it.
    return reinterpret_cast<F>(reinterpret_cast<void*>(user32 ? GetProcAddress(user32, name) : nullptr));
}

// The DPI functions of this system, looked up once.
struct DpiFunctions {
    decltype(&GetDpiForWindow) for_window = user32_function<decltype(&GetDpiForWindow)>("GetDpiForWindow");
    decltype(&AdjustWindowRectExForDpi) adjust =
        user32_function<decltype(&AdjustWindowRectExForDpi)>("AdjustWindowRectExForDpi");
    decltype(&GetSystemMetricsForDpi) metric =
        user32_function<decltype(&GetSystemMetricsForDpi)>("GetSystemMetricsForDpi");
    decltype(&GetDpiForMonitor) for_monitor = [] {
        // shcore.dll: Windows 8.1 and later, from System32 only.
        HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return reinterpret_cast<decltype(&GetDpiForMonitor)>(
            reinterpret_cast<void*>(shcore ? GetProcAddress(shcore, "GetDpiForMonitor") : nullptr));
    }();
};

const DpiFunctions& dpi_functions() {
    // Built on the first call; C++ runs a function-local static's initialisation once, even with
    // concurrent callers.
    static const DpiFunctions f;
    return f;
}

UINT system_dpi() {
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    // A missing device context or a zero reading falls back to 96.
    return dpi > 0 ? static_cast<UINT>(dpi) : base_dpi;
}

} // namespace

SIZE outer_size(int width, int height, DWORD style, UINT dpi) {
    // Example: 800 logical pixels at 144 DPI become MulDiv(800, 144, 96) = 1200 physical pixels
    // before the frame is added.
    RECT r{0, 0, scale_to_dpi(width, dpi), scale_to_dpi(height, dpi)};
    if (auto adjust = dpi_functions().adjust) adjust(&r, style, FALSE, 0, dpi);
    else AdjustWindowRectEx(&r, style, FALSE, 0);
    return {r.right - r.left, r.bottom - r.top};
}

POINT centred_origin(SIZE outer, const RECT& work_area) {
    // Example: a work area from 0 to 1000 and a 600-wide window give 0 + 200 = 200; a 1200-wide
    // window gives -100, which max raises to 0.
    auto centre = [](LONG lo, LONG hi, LONG size) { return std::max(lo, lo + (hi - lo - size) / 2); };
    return {centre(work_area.left, work_area.right, outer.cx), centre(work_area.top, work_area.bottom, outer.cy)};
}

Placement centred_placement(int width, int height, const MonitorArea& monitor, const OuterSize& outer) {
    SIZE size = outer(width, height, monitor.dpi);
    POINT at = centred_origin(size, monitor.work);
    return {{at.x, at.y, at.x + size.cx, at.y + size.cy}, monitor.dpi};
}

MonitorArea monitor_at(POINT point) {
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // Defaults used when the monitor's info or DPI cannot be read.
    MonitorArea area{{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, system_dpi()};
    if (monitor && GetMonitorInfoW(monitor, &info)) area.work = info.rcWork;
    UINT x = 0, y = 0;
    // A zero DPI counts as a failure, so the system DPI stays.
    if (auto for_monitor = dpi_functions().for_monitor;
        monitor && for_monitor && SUCCEEDED(for_monitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x)
        area.dpi = x;
    return area;
}

UINT window_dpi(HWND window) {
    // A zero answer from GetDpiForWindow also falls back to the system DPI.
    UINT dpi = dpi_functions().for_window ? dpi_functions().for_window(window) : 0;
    return dpi ? dpi : system_dpi();
}

int system_metric(int index, UINT dpi) {
    if (auto metric = dpi_functions().metric) return metric(index, dpi);
    return GetSystemMetrics(index);
}

} // namespace brindle::shell::win
