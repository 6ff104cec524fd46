add_executable(cards_bench cards_bench.cc)
target_link_libraries(cards_bench PRIVATE quorvel_feed quorvel_json quorvel_options benchmark::benchmark)
target_compile_definitions(cards_bench PRIVATE
  QUORVEL_TESTDATA_DIR="${QUORVEL_TESTDATA_DIR}"
  CARDS_BIG_BODY="${QUORVEL_TESTDATA_DIR}/timeline_twitter_x100.json")
