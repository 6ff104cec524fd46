quorvel_unit_test(json_tests
  SOURCES json_reader_test.cc json_writer_test.cc json_value_test.cc json_lazy_test.cc json_long_strings_test.cc
  LIBS quorvel_json
  LABELS unit)

quorvel_unit_test(json_tool_tests
  SOURCES json_tool_test.cc
  LABELS unit)
add_dependencies(json_tool_tests quorvel-json)
target_include_directories(json_tool_tests PRIVATE ${PROJECT_SOURCE_DIR})
