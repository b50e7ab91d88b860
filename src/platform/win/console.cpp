/*
 * Points standard output and error at the parent's console when they lead nowhere, and lists the
 * signals that count as an interrupt.
 */
#include "platform/console.hpp"

#include <windows.h>

#include <csignal>
#include <cstdio>

namespace brindle::platform {

namespace {

// True when the handle is set and of a known file type; GetFileType gives FILE_TYPE_UNKNOWN for
// handles that lead nowhere.
bool leads_somewhere(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

} // namespace

void attach_parent_console() {
    // Redirected by whoever started us (a pipe, a file): keep that.
    if (leads_somewhere(STD_OUTPUT_HANDLE) && leads_somewhere(STD_ERROR_HANDLE)) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!leads_somewhere(STD_OUTPUT_HANDLE)) (void)std::freopen("CONOUT$", "w", stdout);
    if (!leads_somewhere(STD_ERROR_HANDLE)) (void)std::freopen("CONOUT$", "w", stderr);
}

std::vector<int> interrupt_signals() { return {SIGINT, SIGTERM, SIGBREAK}; }

} // namespace brindle::platform
