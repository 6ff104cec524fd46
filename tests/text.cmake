quorvel_unit_test(text_tests
  SOURCES text_test.cc
  LIBS quorvel_text
  LABELS unit)
