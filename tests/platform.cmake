# The user's languages from the environment (the web view is given them).
quorvel_unit_test(platform_languages_test SOURCES platform_languages_test.cc LIBS quorvel_platform_posix)

# Reads of the key shared while one is under way.
quorvel_unit_test(platform_shared_key_reads_test SOURCES platform_shared_key_reads_test.cc
  LIBS quorvel_platform_posix LABELS "unit;tsan")

# The page channel through the fake window, which plays the page: built and
# run in every configuration, ThreadSanitizer's included.
quorvel_unit_test(platform_page_channel_test SOURCES platform_page_channel_test.cc
  LIBS quorvel_platform_fake quorvel_page_channel quorvel_json LABELS "unit;tsan")

# The Linux backend's pieces against the real desktop services, each on a
# private session bus started by its wrapper. The backends are built with
# the program only.
if(QUORVEL_APP AND NOT APPLE)
  # The Secret Service through libsecret, against a real gnome-keyring (the
  # test starts and ends the keyring itself).
  pkg_check_modules(PLATFORM_TEST_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  pkg_check_modules(PLATFORM_TEST_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  add_executable(platform_linux_keyring_test platform_linux_keyring_test.cc
    ${PROJECT_SOURCE_DIR}/platform/linux/secret_credential_store.cc)
  target_link_libraries(platform_linux_keyring_test PRIVATE quorvel_store PkgConfig::PLATFORM_TEST_LIBSECRET
    PkgConfig::PLATFORM_TEST_SQLITE3 quorvel_options GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(platform_linux_keyring_test PRIVATE QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME platform_linux_keyring_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/platform_linux_keyring_run.sh $<TARGET_FILE:platform_linux_keyring_test>
            --gtest_filter=-*DroppedBus*)
  add_test(NAME platform_linux_keyring_dropped_bus_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/platform_linux_keyring_run.sh $<TARGET_FILE:platform_linux_keyring_test>
            --gtest_filter=*DroppedBus*)
  set_tests_properties(platform_linux_keyring_test platform_linux_keyring_dropped_bus_test
    PROPERTIES LABELS unit TIMEOUT 120)

  # Notifications over the session bus, against the test kit's stand-in
  # notification server on a private bus.
  pkg_check_modules(PLATFORM_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(platform_linux_notifier_test platform_linux_notifier_test.cc
    ${PROJECT_SOURCE_DIR}/platform/linux/dbus_notifier.cc)
  target_link_libraries(platform_linux_notifier_test PRIVATE quorvel_json PkgConfig::PLATFORM_TEST_GIO
    quorvel_options GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(platform_linux_notifier_test PRIVATE QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME platform_linux_notifier_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/platform_linux_keyring_run.sh $<TARGET_FILE:platform_linux_notifier_test>)
  set_tests_properties(platform_linux_notifier_test PROPERTIES LABELS unit TIMEOUT 120)

  # The proxy lookup with the desktop's settings (GIO, dconf), used by a real
  # service request.
  add_executable(platform_linux_proxy_test platform_linux_proxy_test.cc request/local_service.cc
    ${PROJECT_SOURCE_DIR}/platform/linux/gio_proxy.cc)
  target_link_libraries(platform_linux_proxy_test PRIVATE quorvel_feed quorvel_json PkgConfig::PLATFORM_TEST_GIO
    quorvel_options GTest::gtest GTest::gtest_main)
  target_compile_definitions(platform_linux_proxy_test PRIVATE
    QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME platform_linux_proxy_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/platform_linux_proxy_run.sh $<TARGET_FILE:platform_linux_proxy_test>)
  set_tests_properties(platform_linux_proxy_test PROPERTIES LABELS unit TIMEOUT 120)
endif()
