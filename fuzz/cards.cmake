# The code under test is compiled into the target itself, so that libFuzzer
# sees its coverage (the project's libraries are built uninstrumented).
add_executable(fuzz_cards_body cards_body.cc
  ${PROJECT_SOURCE_DIR}/feed/body.cc ${PROJECT_SOURCE_DIR}/feed/card.cc
  ${PROJECT_SOURCE_DIR}/json/value.cc ${PROJECT_SOURCE_DIR}/json/reader.cc ${PROJECT_SOURCE_DIR}/json/writer.cc ${PROJECT_SOURCE_DIR}/json/lazy.cc
  ${PROJECT_SOURCE_DIR}/text/text.cc)
target_include_directories(fuzz_cards_body PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_cards_body PRIVATE quorvel_options)
target_compile_options(fuzz_cards_body PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_cards_body PRIVATE -fsanitize=fuzzer)
set(cards_corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus_cards_body)
file(MAKE_DIRECTORY ${cards_corpus})
add_test(NAME fuzz_cards_body
         COMMAND fuzz_cards_body -max_total_time=${QUORVEL_FUZZ_SECONDS} -max_len=4096
                 -dict=${CMAKE_CURRENT_SOURCE_DIR}/cards_body.dict
                 ${cards_corpus} ${PROJECT_SOURCE_DIR}/tests/testdata/cards/seeds)
set_tests_properties(fuzz_cards_body PROPERTIES LABELS fuzz)
