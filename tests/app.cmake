quorvel_unit_test(app_bridge_test
  SOURCES app_bridge_test.cc
  LIBS quorvel_api quorvel_platform_fake
  LABELS "unit;tsan")
