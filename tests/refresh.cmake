quorvel_unit_test(refresh_worker_test
  SOURCES refresh_worker_test.cc
  LIBS quorvel_feed quorvel_json
  LABELS "unit;tsan")
