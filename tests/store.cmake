# The local store: data folder, schema, preferences, saved columns.
pkg_check_modules(STORE_TEST_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
set(store_test_libs quorvel_store quorvel_platform_fake PkgConfig::STORE_TEST_SQLITE3)

quorvel_unit_test(store_location_test SOURCES store_location_test.cc LIBS ${store_test_libs})
quorvel_unit_test(store_preferences_test SOURCES store_preferences_test.cc LIBS ${store_test_libs})
quorvel_unit_test(store_columns_test SOURCES store_columns_test.cc LIBS ${store_test_libs})
quorvel_unit_test(store_concurrency_test SOURCES store_concurrency_test.cc LIBS ${store_test_libs} Threads::Threads
  LABELS "unit;tsan")
if(QUORVEL_TSAN)
  # ThreadSanitizer slows every lock and sleep; fewer rounds keep it quick.
  target_compile_definitions(store_concurrency_test PRIVATE QUORVEL_STORE_STRESS_DEFAULT=150)
endif()
