add_executable(fuzz_cards_body cards_body.cc)
target_link_libraries(fuzz_cards_body PRIVATE quorvel_feed quorvel_json)
target_compile_options(fuzz_cards_body PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_cards_body PRIVATE -fsanitize=fuzzer)
set(cards_corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus_cards_body)
file(MAKE_DIRECTORY ${cards_corpus})
add_test(NAME fuzz_cards_body
         COMMAND fuzz_cards_body -max_total_time=${QUORVEL_FUZZ_SECONDS} -max_len=4096
                 -dict=${CMAKE_CURRENT_SOURCE_DIR}/cards_body.dict
                 ${cards_corpus} ${PROJECT_SOURCE_DIR}/tests/testdata/cards/seeds)
set_tests_properties(fuzz_cards_body PROPERTIES LABELS fuzz)
