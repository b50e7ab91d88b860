#pragma once
// The terminal a run without a window reports to, and the signals that interrupt such a run.

#include <vector>

namespace brindle::platform {

// Makes standard output and error reach the console the program was started from, when they
// do not lead anywhere yet, and keeps a reader that goes away from ending the program. POSIX:
// a broken pipe becomes a failed write rather than a signal. Windows: a GUI program starts without a
// console, so it attaches to its parent's; started by a tool with no console (and no redirected
// handles), the program writes nowhere and its output is dropped.
void attach_parent_console();

// The signals that mean "stop" from a terminal or a service manager: SIGINT and SIGTERM, and on
// Windows also SIGBREAK (Ctrl+Break; the C runtime turns the console's Ctrl+C into SIGINT).
std::vector<int> interrupt_signals();

} // namespace brindle::platform
