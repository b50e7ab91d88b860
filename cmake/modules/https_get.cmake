# The HTTPS GET of the platform layer (src/platform/https_get.hpp): libcurl over OpenSSL on POSIX
# systems, WinHTTP on Windows with CryptoAPI for its own certificate check and the URL library for
# redirects.
if(WIN32)
  target_link_libraries(brindle_core PUBLIC winhttp crypt32 shlwapi)
else()
  find_package(CURL REQUIRED)
  target_link_libraries(brindle_core PUBLIC CURL::libcurl)
  # The curl client reaches into its OpenSSL context, so that a connection cut without the TLS
  # close counts as an error rather than as the end of the body.
  find_package(OpenSSL REQUIRED)
  target_link_libraries(brindle_core PRIVATE OpenSSL::SSL)
endif()
