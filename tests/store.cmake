# The local store: data folder, schema, preferences, saved columns, and the
# credential store's backends.
pkg_check_modules(STORE_TEST_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
set(store_test_libs quorvel_store quorvel_platform_fake PkgConfig::STORE_TEST_SQLITE3)

quorvel_unit_test(store_location_test SOURCES store_location_test.cc LIBS ${store_test_libs})
quorvel_unit_test(store_preferences_test SOURCES store_preferences_test.cc LIBS ${store_test_libs})
quorvel_unit_test(store_columns_test SOURCES store_columns_test.cc LIBS ${store_test_libs})
quorvel_unit_test(store_api_test SOURCES store_api_test.cc LIBS quorvel_api ${store_test_libs})
quorvel_unit_test(store_concurrency_test SOURCES store_concurrency_test.cc LIBS ${store_test_libs} Threads::Threads
  LABELS "unit;tsan")
if(QUORVEL_TSAN)
  # ThreadSanitizer slows every lock and sleep; fewer rounds keep it quick.
  target_compile_definitions(store_concurrency_test PRIVATE QUORVEL_STORE_STRESS_DEFAULT=150)
endif()

# The libsecret backend against a real gnome-keyring on a private session bus
# (started by the wrapper; the test starts and ends the keyring itself). The
# platform backends are built with the program only.
if(QUORVEL_APP AND NOT APPLE)
  pkg_check_modules(STORE_TEST_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  add_executable(store_keyring_test store_keyring_test.cc ${PROJECT_SOURCE_DIR}/platform/linux/secret_credential_store.cc)
  target_link_libraries(store_keyring_test PRIVATE quorvel_store PkgConfig::STORE_TEST_LIBSECRET
    PkgConfig::STORE_TEST_SQLITE3 quorvel_options GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(store_keyring_test PRIVATE QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME store_keyring_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/store_keyring_run.sh $<TARGET_FILE:store_keyring_test>
            --gtest_filter=-*DroppedBus*)
  add_test(NAME store_keyring_dropped_bus_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/store_keyring_run.sh $<TARGET_FILE:store_keyring_test>
            --gtest_filter=*DroppedBus*)
  set_tests_properties(store_keyring_test store_keyring_dropped_bus_test PROPERTIES LABELS unit TIMEOUT 120)
endif()
