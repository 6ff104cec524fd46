# Reader round trip and the two faces' agreement, seeded with the JSON
# conformance suite. New inputs go to a corpus in the build tree; to fuzz
# longer, run for instance
#   build-asan/fuzz/json_fuzz -max_total_time=3600 build-asan/fuzz/json_corpus \
#     build-asan/testdata/JSONTestSuite/test_parsing
add_executable(json_fuzz json_fuzz.cc)
target_compile_options(json_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(json_fuzz PRIVATE -fsanitize=fuzzer)
target_include_directories(json_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(json_fuzz PRIVATE quorvel_json quorvel_options)
target_compile_options(quorvel_json PRIVATE -fsanitize=fuzzer-no-link)
set(json_corpus ${CMAKE_CURRENT_BINARY_DIR}/json_corpus)
file(MAKE_DIRECTORY ${json_corpus})
add_test(NAME json_fuzz
  COMMAND json_fuzz -max_total_time=${QUORVEL_FUZZ_SECONDS} -timeout=10 -max_len=65536
          ${json_corpus} ${QUORVEL_TESTDATA_DIR}/JSONTestSuite/test_parsing)
set_tests_properties(json_fuzz PROPERTIES LABELS fuzz TIMEOUT 600)
