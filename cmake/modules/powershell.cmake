# Script execution on Windows: until the Win32 child processes exist, a stand-in fails every
# start, and the tests that drive real POSIX children (sh scripts, a fake interpreter) stay out.
if(NOT WIN32)
  return()
endif()

if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/platform/win/process.cpp)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/platform/process_unported_win.cpp
    PROPERTIES COMPILE_DEFINITIONS BRINDLE_PROCESS_UNPORTED)
endif()

if(TARGET brindle_tests)
  get_target_property(sources brindle_tests SOURCES)
  list(FILTER sources EXCLUDE REGEX
    "/tests/(platform/process_test|powershell/(stream_child|install_script|interpreter)_test)\\.cpp$")
  set_property(TARGET brindle_tests PROPERTY SOURCES ${sources})
endif()
if(TARGET helper_fake_powershell)
  set_target_properties(helper_fake_powershell PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
