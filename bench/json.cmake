# JSON reading and writing speed, with simdjson's DOM parser and RapidJSON as
# yardsticks in the same run; json_memory measures the peak heap of reading.
find_package(simdjson QUIET)
if(TARGET simdjson::simdjson)
  set(quorvel_simdjson simdjson::simdjson)
else()
  set(quorvel_simdjson simdjson)
endif()

add_executable(json_bench json_bench.cc)
target_link_libraries(json_bench PRIVATE quorvel_json ${quorvel_simdjson} benchmark::benchmark)
target_compile_definitions(json_bench PRIVATE QUORVEL_TESTDATA_DIR="${QUORVEL_TESTDATA_DIR}")

add_executable(json_memory json_memory.cc)
target_link_libraries(json_memory PRIVATE quorvel_json)
target_compile_definitions(json_memory PRIVATE QUORVEL_TESTDATA_DIR="${QUORVEL_TESTDATA_DIR}")
