# One exchange with the local HTTPS stand-in (tests/service/stand_in.py): the
# native cost of a 100-post page and the throughput on a 6 MB body.
add_executable(request_bench request_bench.cc ${PROJECT_SOURCE_DIR}/tests/request/local_service.cc)
target_link_libraries(request_bench PRIVATE quorvel_feed quorvel_json quorvel_options benchmark::benchmark)
target_compile_definitions(request_bench PRIVATE QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")

# Resident memory over thousands of exchanges, a thread each.
add_executable(refresh_memory refresh_memory.cc ${PROJECT_SOURCE_DIR}/tests/request/local_service.cc)
target_link_libraries(refresh_memory PRIVATE quorvel_feed quorvel_json quorvel_options)
target_compile_definitions(refresh_memory PRIVATE QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
