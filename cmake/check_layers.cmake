# Fails when a file of src/ includes a header of a module above its own, or when a file outside
# src/platform/ chooses by system with the preprocessor (the platform layer says which system
# it is: platform/system.hpp). The layers, lowest first (modules on one line may include each
# other):
#   base → platform → log, paths → shell, install_script, powershell → bootstrap, update → lib → main.cpp
# Run as: cmake -DSOURCE_DIR=<repository> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
set(_levels base=0 platform=1 log=2 paths=2 shell=3 install_script=3 powershell=3 bootstrap=4 update=4 lib=5)
foreach(_entry IN LISTS _levels)
  string(REPLACE "=" ";" _pair "${_entry}")
  list(GET _pair 0 _name)
  list(GET _pair 1 _level)
  set(_level_of_${_name} ${_level})
endforeach()

file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.hpp")
set(_violations "")
foreach(_file IN LISTS _files)
  string(REGEX MATCH "^[^/]+/" _dir "${_file}")
  string(REPLACE "/" "" _module "${_dir}")
  if(_module STREQUAL "" OR NOT DEFINED _level_of_${_module})
    set(_own 6) # the entry point
  else()
    set(_own ${_level_of_${_module}})
  endif()
  if(NOT _module STREQUAL "platform")
    file(STRINGS "${SOURCE_DIR}/src/${_file}" _branches REGEX "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)[ \t(!]*(defined)?[ \t(]*(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW32__)")
    foreach(_line IN LISTS _branches)
      string(APPEND _violations "  src/${_file}: ${_line} (a system branch outside src/platform/)\n")
    endforeach()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${_file}" _includes REGEX "^#include \"[a-z_]+/")
  foreach(_line IN LISTS _includes)
    string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" _target "${_line}")
    if(DEFINED _level_of_${_target} AND _level_of_${_target} GREATER _own)
      string(APPEND _violations "  src/${_file}: ${_line}\n")
    endif()
  endforeach()
endforeach()
if(_violations)
  message(FATAL_ERROR "includes that point up the layers, or system branches outside the platform layer:\n${_violations}")
endif()
list(LENGTH _files _count)
message(STATUS "${_count} files of src/ include only their own layer and those below, and choose by system only in src/platform/")
