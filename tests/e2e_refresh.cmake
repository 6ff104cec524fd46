# The whole program against a local stand-in of the scraping service, inside
# private mount and network namespaces (needs root; skipped otherwise).
if(QUORVEL_APP)
  add_test(NAME e2e_refresh
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/refresh_sandbox.sh
      ${CMAKE_CURRENT_BINARY_DIR}/e2e_refresh ${CMAKE_CURRENT_BINARY_DIR}/e2e_refresh/scenario.json
      dbus-run-session -- python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/refresh_e2e.py
      --binary $<TARGET_FILE:quorvel> --resources ${PROJECT_SOURCE_DIR}/resources
      --testdata ${PROJECT_SOURCE_DIR}/../shared/testdata)
  set_tests_properties(e2e_refresh PROPERTIES LABELS e2e TIMEOUT 240 SKIP_RETURN_CODE 77)
endif()
