# The front end, compiled into the executable.
#
# Run as a script (cmake -DSRC=<folder> -DOUT=<file.cpp> -P ui.cmake) it writes a C++ source that
# holds every file of SRC as bytes. Included from CMakeLists.txt it wires that generation: the
# front end's own build when ui/package.json exists, an existing ui/dist otherwise, and the
# placeholder page while there is no front end at all.

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT IS_DIRECTORY "${SRC}")
    message(FATAL_ERROR "front-end folder ${SRC} does not exist")
  endif()
  if(NOT EXISTS "${SRC}/index.html")
    message(FATAL_ERROR "front-end folder ${SRC} has no index.html")
  endif()
  file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/*")
  list(SORT files)
  set(arrays "")
  set(entries "")
  set(i 0)
  foreach(rel ${files})
    file(READ "${SRC}/${rel}" hex HEX)
    string(LENGTH "${hex}" hex_len)
    math(EXPR size "${hex_len} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "const unsigned char file_${i}[] = {${bytes}0};\n")
    string(APPEND entries "    {\"/${rel}\", {reinterpret_cast<const char*>(file_${i}), ${size}}},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  set(content "// Generated from ${SRC}; do not edit.\n#include \"shell/assets.hpp\"\n\nnamespace brindle::shell {\nnamespace {\n\n${arrays}\nconst EmbeddedFile files[] = {\n${entries}};\n\n} // namespace\n\nstd::span<const EmbeddedFile> embedded_files() { return files; }\n\n} // namespace brindle::shell\n")
  # Leave the file alone when nothing changed, so nothing recompiles.
  if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${OUT}" "${content}")
  return()
endif()

option(BRINDLE_UI_BUILD "Build the front end with npm when ui/package.json exists" ON)
option(BRINDLE_UI_DEV_SERVER "Load the page from the development server at http://127.0.0.1:5175" OFF)

set(BRINDLE_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(BRINDLE_EMBEDDED_CPP ${PROJECT_BINARY_DIR}/generated/embedded_files.cpp)
set(BRINDLE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

if(EXISTS ${BRINDLE_UI_DIR}/package.json AND BRINDLE_UI_BUILD)
  find_program(BRINDLE_NPM npm REQUIRED)
  file(GLOB_RECURSE BRINDLE_UI_INPUTS CONFIGURE_DEPENDS
    ${BRINDLE_UI_DIR}/src/* ${BRINDLE_UI_DIR}/public/*)
  foreach(f index.html package.json package-lock.json vite.config.ts tsconfig.json)
    if(EXISTS ${BRINDLE_UI_DIR}/${f})
      list(APPEND BRINDLE_UI_INPUTS ${BRINDLE_UI_DIR}/${f})
    endif()
  endforeach()
  # npm ci only when the dependencies are missing; the build only when an input is newer than
  # the last build output (the front end's own checks may have built it already).
  set(BRINDLE_UI_BUILD_SCRIPT ${PROJECT_BINARY_DIR}/generated/build_ui.sh)
  file(WRITE ${BRINDLE_UI_BUILD_SCRIPT} [=[
set -e
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
if [ ! -f dist/index.html ] || [ -n "$(find src public index.html package.json package-lock.json vite.config.ts tsconfig.json -newer dist/index.html 2>/dev/null | head -n 1)" ]; then
  npm run build --silent
fi
]=])
  add_custom_command(
    OUTPUT ${BRINDLE_EMBEDDED_CPP}
    COMMAND sh ${BRINDLE_UI_BUILD_SCRIPT}
    COMMAND ${CMAKE_COMMAND} -DSRC=${BRINDLE_UI_DIR}/dist -DOUT=${BRINDLE_EMBEDDED_CPP} -P ${BRINDLE_EMBED_SCRIPT}
    WORKING_DIRECTORY ${BRINDLE_UI_DIR}
    DEPENDS ${BRINDLE_UI_INPUTS} ${BRINDLE_EMBED_SCRIPT}
    COMMENT "Building and embedding the front end"
    VERBATIM)
else()
  if(EXISTS ${BRINDLE_UI_DIR}/dist/index.html)
    set(BRINDLE_UI_FILES_DIR ${BRINDLE_UI_DIR}/dist)
  else()
    set(BRINDLE_UI_FILES_DIR ${PROJECT_SOURCE_DIR}/src/shell/placeholder)
  endif()
  file(GLOB_RECURSE BRINDLE_UI_INPUTS CONFIGURE_DEPENDS ${BRINDLE_UI_FILES_DIR}/*)
  add_custom_command(
    OUTPUT ${BRINDLE_EMBEDDED_CPP}
    COMMAND ${CMAKE_COMMAND} -DSRC=${BRINDLE_UI_FILES_DIR} -DOUT=${BRINDLE_EMBEDDED_CPP} -P ${BRINDLE_EMBED_SCRIPT}
    DEPENDS ${BRINDLE_UI_INPUTS} ${BRINDLE_EMBED_SCRIPT}
    COMMENT "Embedding the front end"
    VERBATIM)
endif()
target_sources(brindle_core PRIVATE ${BRINDLE_EMBEDDED_CPP})

if(BRINDLE_UI_DEV_SERVER)
  target_compile_definitions(brindle_core PRIVATE BRINDLE_DEV_SERVER_URL="http://127.0.0.1:5175")
endif()
