# The window shell's platform libraries.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BRINDLE_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 gio-2.0 libsoup-3.0)
  target_link_libraries(brindle_core PUBLIC PkgConfig::BRINDLE_WEBKIT)
endif()
