quorvel_unit_test(refresh_worker_test
  SOURCES refresh_worker_test.cc
  LIBS quorvel_feed quorvel_json
  LABELS "unit;tsan")

quorvel_unit_test(refresh_store_test
  SOURCES refresh_store_test.cc
  LIBS quorvel_feed quorvel_store quorvel_json
  LABELS "unit;tsan")
