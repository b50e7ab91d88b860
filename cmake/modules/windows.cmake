# The Windows build (cross-compiled with cmake/toolchain-mingw.cmake, or native MinGW): Win32
# settings and libraries, and the executable's resources.
if(NOT WIN32)
  return()
endif()

# Helpers that drive the X11 window tests, which have no Windows counterpart yet.
foreach(helper helper_window_probe helper_x11_close)
  if(TARGET ${helper})
    set_target_properties(${helper} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endforeach()

# Wide-character Win32 API throughout; Windows 10 as the oldest system the program targets.
target_compile_definitions(brindle_core PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(brindle_core PUBLIC shell32 ole32 uuid ws2_32 mswsock bcrypt shlwapi advapi32)

# A GUI-subsystem program with its manifest, version resource and icon.
set_target_properties(brindle-setup PROPERTIES WIN32_EXECUTABLE TRUE)
set(BRINDLE_RES_DIR ${PROJECT_SOURCE_DIR}/src/platform/win/res)
configure_file(${BRINDLE_RES_DIR}/brindle-setup.rc.in ${PROJECT_BINARY_DIR}/generated/brindle-setup.rc @ONLY)
target_sources(brindle-setup PRIVATE ${PROJECT_BINARY_DIR}/generated/brindle-setup.rc)
set_property(SOURCE ${PROJECT_BINARY_DIR}/generated/brindle-setup.rc APPEND PROPERTY OBJECT_DEPENDS
  ${BRINDLE_RES_DIR}/brindle-setup.manifest ${BRINDLE_RES_DIR}/brindle-setup.ico)

if(BRINDLE_TESTS)
  # Read back from the built file with Debian's icoutils and binutils, on the build machine.
  find_program(BRINDLE_WRESTOOL wrestool)
  if(BRINDLE_WRESTOOL)
    add_test(NAME windows_resources
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/platform/win_resources_check.sh $<TARGET_FILE:brindle-setup>)
    set_tests_properties(windows_resources PROPERTIES ENVIRONMENT "OBJDUMP=${CMAKE_OBJDUMP}")
  endif()
endif()
