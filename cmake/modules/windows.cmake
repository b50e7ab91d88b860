# The Windows build (cross-compiled with cmake/toolchain-mingw.cmake, or native MinGW): Win32
# settings and libraries, the executable's resources, and the modules that are not ported yet.
if(NOT WIN32)
  return()
endif()

# Sources left out of the Windows build together with their tests: modules whose platform side is
# not written for Windows yet (such an entry goes when its Win32 side lands), and Linux-only ones.
#   - the libcurl HTTPS client of the script download, for good: there is no libcurl for the
#     target, and src/platform/win/http_get_winhttp.cpp is the Windows client
set(BRINDLE_WINDOWS_UNPORTED
  "/src/install_script/http_get_curl\\.cpp$")
foreach(target brindle_core brindle_tests)
  if(TARGET ${target})
    get_target_property(sources ${target} SOURCES)
    foreach(pattern ${BRINDLE_WINDOWS_UNPORTED})
      list(FILTER sources EXCLUDE REGEX "${pattern}")
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${sources})
  endif()
endforeach()

# Helpers that drive the X11 window tests, which have no Windows counterpart yet.
foreach(helper helper_window_probe helper_x11_close)
  if(TARGET ${helper})
    set_target_properties(${helper} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endforeach()

# Wide-character Win32 API throughout; Windows 10 as the oldest system the program targets.
# WinHTTP, CryptoAPI and the URL library carry the script download and its own certificate check.
target_compile_definitions(brindle_core PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(brindle_core PUBLIC shell32 ole32 uuid ws2_32 mswsock bcrypt winhttp crypt32 shlwapi)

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
