#pragma once
// Showing a failure that ends the program before its window is up, to a user who may have no
// console to read standard error in.

#include <string_view>

namespace brindle::platform {

// Windows: a message box with the text, until the user dismisses it. POSIX: nothing (the text
// already goes to standard error, which a terminal shows).
// With BRINDLE_TEST_FATAL_ERROR_FILE set, the text is written to that file instead of a box, so
// that tests can read it without a user to close the box.
void show_fatal_error(std::string_view title, std::string_view text);

} // namespace brindle::platform

namespace brindle::platform {

// For a run nobody watches: the system shows no dialog of its own either (a crash report, a
// drive that is not ready, a file it cannot open), in this process or in the children it
// starts, which inherit the setting. Windows: SetErrorMode; POSIX: nothing to do.
void no_system_error_dialogs();

} // namespace brindle::platform
