# Boost for the Windows build: the host's headers only (Asio is compiled into the core library).
include(${CMAKE_CURRENT_LIST_DIR}/host-headers.cmake)
brindle_link_host_headers(boost)
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${BRINDLE_HOST_HEADERS})
endif()
set(Boost_INCLUDE_DIRS ${BRINDLE_HOST_HEADERS})
set(Boost_FOUND TRUE)
