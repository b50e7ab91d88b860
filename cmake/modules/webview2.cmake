# The WebView2 SDK of the Windows window (NuGet package Microsoft.Web.WebView2, restored by
# scripts/restore-webview2 at the version pinned there): its headers for the backend and the
# tests, and its loader DLL embedded in the executable as a resource (src/shell/win/loader.hpp).
# The Windows-only window tests (tests/shell/win/) are a program of their own.
if(TARGET brindle_tests)
  get_target_property(sources brindle_tests SOURCES)
  list(FILTER sources EXCLUDE REGEX "/tests/shell/win/")
  set_property(TARGET brindle_tests PROPERTY SOURCES ${sources})
endif()
if(NOT WIN32)
  return()
endif()

set(BRINDLE_WEBVIEW2_RESTORE ${PROJECT_SOURCE_DIR}/scripts/restore-webview2)
file(STRINGS ${BRINDLE_WEBVIEW2_RESTORE} pin REGEX "^version=")
string(REPLACE "version=" "" BRINDLE_WEBVIEW2_VERSION "${pin}")
set(BRINDLE_WEBVIEW2_PACKAGES ${PROJECT_SOURCE_DIR}/build/deps/webview2 CACHE PATH
  "Folder the NuGet packages of the WebView2 SDK are restored into")
set(package ${BRINDLE_WEBVIEW2_PACKAGES}/microsoft.web.webview2/${BRINDLE_WEBVIEW2_VERSION}/build/native)
if(NOT EXISTS ${package}/include/WebView2.h)
  execute_process(COMMAND ${BRINDLE_WEBVIEW2_RESTORE} ${BRINDLE_WEBVIEW2_PACKAGES} RESULT_VARIABLE restored)
  if(NOT restored EQUAL 0)
    message(FATAL_ERROR "The WebView2 SDK ${BRINDLE_WEBVIEW2_VERSION} could not be restored (scripts/restore-webview2)")
  endif()
endif()
foreach(file include/WebView2.h include/WebView2EnvironmentOptions.h x64/WebView2Loader.dll)
  if(NOT EXISTS ${package}/${file})
    message(FATAL_ERROR "The WebView2 SDK in ${package} has no ${file}")
  endif()
endforeach()

# The runtime version the SDK targets, handed to the environment as its compatible version.
# (WebView2EnvironmentOptions.h itself builds on WRL, which MinGW lacks, so only its pin is read.)
file(STRINGS ${package}/include/WebView2EnvironmentOptions.h target REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
string(REGEX MATCH "L\"[0-9.]+\"" BRINDLE_WEBVIEW2_TARGET_VERSION "${target}")
if(NOT BRINDLE_WEBVIEW2_TARGET_VERSION)
  message(FATAL_ERROR "No CORE_WEBVIEW_TARGET_PRODUCT_VERSION in WebView2EnvironmentOptions.h")
endif()

# WebView2.h includes "EventToken.h"; MinGW-w64 ships it as eventtoken.h.
set(shim ${PROJECT_BINARY_DIR}/webview2-include)
file(CONFIGURE OUTPUT ${shim}/EventToken.h CONTENT "#include <eventtoken.h>\n")
target_include_directories(brindle_core SYSTEM PUBLIC ${package}/include ${shim})
target_compile_definitions(brindle_core PUBLIC "BRINDLE_WEBVIEW2_TARGET_VERSION=${BRINDLE_WEBVIEW2_TARGET_VERSION}")
target_link_libraries(brindle_core PUBLIC dwmapi user32 gdi32)

set(BRINDLE_WEBVIEW2_LOADER_DLL ${package}/x64/WebView2Loader.dll)
# The loader is written to the home under a name of its content: a copy of another build, which
# a running instance may have loaded, has another name and is never in the way.
file(SHA256 ${BRINDLE_WEBVIEW2_LOADER_DLL} loader_hash)
string(SUBSTRING ${loader_hash} 0 16 loader_hash)
target_compile_definitions(brindle_core PRIVATE "BRINDLE_WEBVIEW2_LOADER_FILE=L\"WebView2Loader-${loader_hash}.dll\"")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/webview2-loader.rc
  CONTENT "WEBVIEW2_LOADER RCDATA \"${BRINDLE_WEBVIEW2_LOADER_DLL}\"\n")
target_sources(brindle-setup PRIVATE ${PROJECT_BINARY_DIR}/generated/webview2-loader.rc)
set_property(SOURCE ${PROJECT_BINARY_DIR}/generated/webview2-loader.rc APPEND PROPERTY OBJECT_DEPENDS
  ${BRINDLE_WEBVIEW2_LOADER_DLL})

if(BRINDLE_TESTS)
  # The backend's own tests: the real Win32 window, the webview part on a test implementation
  # of the SDK's interfaces. They need a display, which webview_test.sh provides.
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/shell/win/*.cpp)
  add_executable(brindle_webview_tests ${sources} ${PROJECT_SOURCE_DIR}/tests/main.cpp
    ${PROJECT_BINARY_DIR}/generated/brindle-setup.rc)
  target_include_directories(brindle_webview_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(brindle_webview_tests PRIVATE brindle_core GTest::gtest GTest::gmock)
  # A DLL the tests plant beside a copy of the executable under the names of system DLLs.
  add_library(brindle_planted_dll SHARED ${PROJECT_SOURCE_DIR}/tests/shell/win/planted/planted_dll.cpp)
  target_link_options(brindle_planted_dll PRIVATE -static)
  add_executable(brindle_dll_probe ${PROJECT_SOURCE_DIR}/tests/shell/win/planted/dll_probe.cpp)
  target_link_libraries(brindle_dll_probe PRIVATE brindle_core)
  target_compile_definitions(brindle_webview_tests PRIVATE BRINDLE_SETUP_EXE="$<TARGET_FILE:brindle-setup>"
    BRINDLE_PLANTED_DLL="$<TARGET_FILE:brindle_planted_dll>" BRINDLE_DLL_PROBE="$<TARGET_FILE:brindle_dll_probe>")
  add_dependencies(brindle_webview_tests brindle-setup brindle_planted_dll brindle_dll_probe)
  add_test(NAME windows.webview
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/shell/win/webview_test.sh $<TARGET_FILE:brindle_webview_tests>
      $<TARGET_FILE:brindle-setup> ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(windows.webview PROPERTIES TIMEOUT 300)
endif()
