quorvel_unit_test(json_tests
  SOURCES json_reader_test.cc json_writer_test.cc json_value_test.cc
  LIBS quorvel_json
  LABELS unit)
