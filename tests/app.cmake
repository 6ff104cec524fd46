quorvel_unit_test(app_bridge_test
  SOURCES app_bridge_test.cc
  LIBS quorvel_api
  LABELS "unit;tsan")
