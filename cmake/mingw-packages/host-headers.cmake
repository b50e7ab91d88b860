# A build-local include folder holding links to single libraries of the host's /usr/include.
set(BRINDLE_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
function(brindle_link_host_headers name)
  if(NOT EXISTS ${BRINDLE_HOST_HEADERS}/${name})
    file(MAKE_DIRECTORY ${BRINDLE_HOST_HEADERS})
    file(CREATE_LINK /usr/include/${name} ${BRINDLE_HOST_HEADERS}/${name} SYMBOLIC)
  endif()
endfunction()
