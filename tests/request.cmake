# The service request, against a local HTTPS server (tests/request/server.py,
# which needs python3 and openssl) with a throwaway CA made at test time.
quorvel_unit_test(request_test
  SOURCES request_test.cc request/local_service.cc
  LIBS quorvel_feed quorvel_json
  LABELS unit)
quorvel_unit_test(request_concurrency_test
  SOURCES request_concurrency_test.cc request/local_service.cc
  LIBS quorvel_feed quorvel_json
  LABELS "unit;tsan")

# The Linux backend's proxy lookup with the desktop's settings (GIO, dconf)
# on a private session bus.
if(QUORVEL_APP AND NOT APPLE)
  pkg_check_modules(REQUEST_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(request_desktop_proxy_test request_desktop_proxy_test.cc request/local_service.cc
    ${PROJECT_SOURCE_DIR}/platform/linux/gio_proxy.cc)
  target_link_libraries(request_desktop_proxy_test PRIVATE quorvel_feed quorvel_json PkgConfig::REQUEST_TEST_GIO
    quorvel_options GTest::gtest GTest::gtest_main)
  target_compile_definitions(request_desktop_proxy_test PRIVATE
    QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME request_desktop_proxy_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/request/desktop_session_run.sh $<TARGET_FILE:request_desktop_proxy_test>)
  set_tests_properties(request_desktop_proxy_test PROPERTIES LABELS unit TIMEOUT 120)
endif()
