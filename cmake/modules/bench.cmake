# The logger benchmark compares against spdlog's async logger when it is installed.
if(BRINDLE_BENCH AND TARGET bench_logger)
  find_package(spdlog QUIET)
  if(spdlog_FOUND)
    target_link_libraries(bench_logger PRIVATE spdlog::spdlog)
    target_compile_definitions(bench_logger PRIVATE BRINDLE_BENCH_SPDLOG)
  endif()
endif()
