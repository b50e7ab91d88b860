# The window shell's platform libraries.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BRINDLE_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 gio-2.0 libsoup-3.0)
  target_link_libraries(brindle_core PUBLIC PkgConfig::BRINDLE_WEBKIT)
endif()

if(TARGET helper_x11_close)
  target_link_libraries(helper_x11_close PRIVATE X11)
endif()

# The window tests drive the real executable under X11 (their own Xvfb when there is no
# display). WebKitGTK and GTK keep allocations until exit, so leak detection is off for them.
if(BRINDLE_TESTS AND NOT WIN32)
  add_test(NAME window.real_executable
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/shell/window_test.sh $<TARGET_FILE:brindle-setup>
      $<TARGET_FILE:helper_window_probe> $<TARGET_FILE:helper_x11_close> ${PROJECT_BINARY_DIR}/artifacts)
  set_tests_properties(window.real_executable PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  add_test(NAME window.close_mid_update
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/shell/window_update_close_test.sh $<TARGET_FILE:brindle-setup>
      $<TARGET_FILE:helper_x11_close>)
  set_tests_properties(window.close_mid_update PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

if(TARGET bench_window_bench)
  target_link_libraries(bench_window_bench PRIVATE X11)
endif()
