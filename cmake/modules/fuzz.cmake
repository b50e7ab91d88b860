# Coverage-guided fuzz targets: one libFuzzer program per parser of outside input, from
# tests/fuzz/*.cpp. Built by scripts/fuzz with clang and libc++ (clang with libstdc++ 12 has no
# <expected>), everything instrumented for coverage with ASan and UBSan on.
if(NOT BRINDLE_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "BRINDLE_FUZZ needs clang (libFuzzer)")
endif()

file(GLOB BRINDLE_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz/*.cpp)
foreach(fuzz_src ${BRINDLE_FUZZ_SOURCES})
  get_filename_component(fuzz_name ${fuzz_src} NAME_WE)
  add_executable(fuzz_${fuzz_name} ${fuzz_src})
  target_include_directories(fuzz_${fuzz_name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Debian builds clang's fuzzer runtime against libstdc++, so it comes along beside libc++ (named by
  # file: the driver would turn -lstdc++ into libc++).
  target_link_libraries(fuzz_${fuzz_name} PRIVATE brindle_core -l:libstdc++.so.6)
  target_link_options(fuzz_${fuzz_name} PRIVATE -fsanitize=fuzzer)
endforeach()
