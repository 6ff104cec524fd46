quorvel_unit_test(app_bridge_test
  SOURCES app_bridge_test.cc
  LIBS quorvel_api quorvel_platform_fake
  LABELS "unit;tsan")
# The store's operations as the page calls them, through app::Api.
quorvel_unit_test(app_api_test SOURCES app_api_test.cc LIBS quorvel_api ${store_test_libs})
# A column's notification and its click, through the fake notifier.
quorvel_unit_test(app_notify_test SOURCES app_notify_test.cc LIBS quorvel_api ${store_test_libs})
