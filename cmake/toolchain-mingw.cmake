# Cross build for 64-bit Windows from Debian with MinGW-w64 (the -posix compilers: the win32
# thread model has no std::thread or std::mutex). Executables are linked statically so that they
# run without the MinGW runtime DLLs, on Windows and under Wine alike.
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw.cmake
#
# The header-only libraries (Boost, nlohmann/json, fmt) come from the host's /usr/include, but
# never through -I/usr/include, which would mix glibc headers into the Windows build: the small
# package files in mingw-packages/ link each library's own folder into a build-local include
# folder. GoogleTest is built for the target from /usr/src/googletest.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRINDLE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRINDLE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRINDLE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRINDLE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRINDLE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Our own package files answer find_package for the libraries taken from the host.
foreach(pkg fmt nlohmann_json Boost GTest)
  set(${pkg}_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-packages CACHE PATH "" FORCE)
endforeach()
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine in a prefix of their own inside the build folder; the first run
# creates it. No Mono or Gecko: nothing here needs them, and their installers want a display.
# wine-test-run.sh keeps ctest's output pipe out of the processes Wine starts on the side.
# Without address-space randomisation (setarch -R, inherited by every process Wine starts from
# there), Wine's rare silent start failures were not seen: 0 of 48,000 starts against 7 of
# 60,000 with it (docs/windows-build.md).
if(CMAKE_BINARY_DIR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
      /bin/sh ${CMAKE_CURRENT_LIST_DIR}/wine-test-run.sh /usr/bin/setarch x86_64 -R /usr/lib/wine/wine64)
endif()
# List the tests when ctest runs, so that building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
