add_executable(refresh_bench refresh_bench.cc)
target_link_libraries(refresh_bench PRIVATE quorvel_feed quorvel_json quorvel_options benchmark::benchmark benchmark::benchmark_main)
target_compile_definitions(refresh_bench PRIVATE QUORVEL_TESTDATA_DIR="${QUORVEL_TESTDATA_DIR}")
