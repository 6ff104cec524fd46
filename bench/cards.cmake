# The 6 MB body is made at build time from the shared test data.
set(cards_big_body ${CMAKE_CURRENT_BINARY_DIR}/timeline_twitter_x100.json)
add_custom_command(
  OUTPUT ${cards_big_body}
  COMMAND python3 ${PROJECT_SOURCE_DIR}/../shared/tools/convert_timeline.py
          ${PROJECT_SOURCE_DIR}/../shared/testdata/twitter.json ${cards_big_body} --repeat 100
  DEPENDS ${PROJECT_SOURCE_DIR}/../shared/testdata/twitter.json
  COMMENT "Making a 6 MB response body")
add_custom_target(cards_bench_data DEPENDS ${cards_big_body})

add_executable(cards_bench cards_bench.cc)
add_dependencies(cards_bench cards_bench_data)
target_link_libraries(cards_bench PRIVATE quorvel_feed quorvel_json quorvel_options benchmark::benchmark)
target_compile_definitions(cards_bench PRIVATE
  QUORVEL_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata"
  CARDS_BIG_BODY="${cards_big_body}")
