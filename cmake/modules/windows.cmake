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

# System DLLs that are not KnownDLLs are delay-loaded. Windows looks for a statically imported
# DLL of that kind in the executable's folder first, so one planted beside the downloaded program
# (a Downloads folder) would be loaded before main runs. Through a delay-load library the first
# call loads it, after main has limited the search to System32 (platform/dll_search.hpp). The
# libraries are made from MinGW's import libraries (their function exports) with dlltool -y;
# tests/platform/win_imports_check.sh holds the import table to the KnownDLLs.
set(BRINDLE_DELAYED_DLLS bcrypt crypt32 dwmapi mswsock winhttp)
find_program(BRINDLE_DLLTOOL NAMES ${BRINDLE_MINGW_TRIPLE}-dlltool dlltool REQUIRED)
set(delay_dir ${PROJECT_BINARY_DIR}/delay-import)
file(MAKE_DIRECTORY ${delay_dir})
foreach(dll ${BRINDLE_DELAYED_DLLS})
  find_library(BRINDLE_IMPORT_LIB_${dll} NAMES ${dll} REQUIRED)
  execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${BRINDLE_IMPORT_LIB_${dll}}
    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z][A-Za-z0-9_]*" functions "${symbols}")
  list(TRANSFORM functions REPLACE "^[0-9a-f]+ T " "  ")
  list(REMOVE_DUPLICATES functions)
  list(JOIN functions "\n" exports)
  file(CONFIGURE OUTPUT ${delay_dir}/${dll}.def CONTENT "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
  set(delay_lib ${delay_dir}/lib${dll}-delay.a)
  if(NOT EXISTS ${delay_lib} OR ${delay_dir}/${dll}.def IS_NEWER_THAN ${delay_lib})
    execute_process(COMMAND ${BRINDLE_DLLTOOL} -m i386:x86-64 --input-def ${delay_dir}/${dll}.def
      --dllname ${dll}.dll --output-delaylib ${delay_lib} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(BRINDLE_DELAY_LIB_${dll} ${delay_lib})
endforeach()
# The modules name these DLLs by their plain names; every target linking the core gets them
# delay-loaded (this module comes last).
foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
  get_target_property(libs brindle_core ${property})
  foreach(dll ${BRINDLE_DELAYED_DLLS})
    list(TRANSFORM libs REPLACE "^${dll}$" "${BRINDLE_DELAY_LIB_${dll}}")
  endforeach()
  set_target_properties(brindle_core PROPERTIES ${property} "${libs}")
endforeach()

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
  add_test(NAME windows_imports
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/platform/win_imports_check.sh $<TARGET_FILE:brindle-setup>)
  set_tests_properties(windows_imports PROPERTIES ENVIRONMENT "OBJDUMP=${CMAKE_OBJDUMP}")
endif()
