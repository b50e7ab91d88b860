#include "lib/program.hpp"

int main(int argc, char** argv) { return brindle::app::run_program(argc, argv); }
