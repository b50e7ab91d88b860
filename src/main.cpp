/*
 * Narrows DLL search first, then returns run_program's exit code.
 */
#include "lib/program.hpp"
#include "platform/dll_search.hpp"

int main(int argc, char** argv) {
    brindle::platform::restrict_dll_search();
    return brindle::app::run_program(argc, argv);
}
