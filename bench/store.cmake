# Latency of single store operations on a database file on disk.
add_executable(store_bench store_bench.cc)
target_link_libraries(store_bench PRIVATE quorvel_store benchmark::benchmark)
