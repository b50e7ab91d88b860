#pragma once
// Where the program's own process looks for the libraries it loads by name.

namespace brindle::platform {

// Called first thing in main. Windows: from here on a DLL loaded by name (every delay-loaded
// system DLL among them) comes from System32 alone, never from the program's folder (a
// Downloads folder where anyone may have left a DLL), the current folder or PATH. POSIX: nothing
// to do; shared libraries come from the system's library paths, never from the program's folder.
void restrict_dll_search();

} // namespace brindle::platform
