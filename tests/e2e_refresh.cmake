# Column refresh through the whole program, against a local stand-in of the
# scraping service at its real address: sandbox.py gives the display, bus,
# keyring and a loopback-only network; refresh_sandbox.sh adds a mount
# namespace that makes the service's name local and its test CA trusted.
if(QUORVEL_APP)
  set(QUORVEL_REFRESH_E2E_WORK ${CMAKE_CURRENT_BINARY_DIR}/e2e_refresh)
  add_test(NAME e2e_refresh
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sandbox.py --
      ${CMAKE_CURRENT_SOURCE_DIR}/e2e/refresh_sandbox.sh --in-sandbox
      ${QUORVEL_REFRESH_E2E_WORK} ${QUORVEL_REFRESH_E2E_WORK}/scenario.json
      /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/refresh_e2e.py
      --testdata ${QUORVEL_TESTDATA_DIR}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
  set_tests_properties(e2e_refresh PROPERTIES
    LABELS e2e RUN_SERIAL TRUE TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "QUORVEL_BINARY=$<TARGET_FILE:quorvel>;QUORVEL_RESOURCES=${PROJECT_SOURCE_DIR}/resources;QUORVEL_E2E_ARTIFACTS=${PROJECT_BINARY_DIR}/e2e-artifacts;PYTHONDONTWRITEBYTECODE=1")
endif()

# Cards from a hostile service: posts of many megabytes, and pictures on
# hosts the cards are not made for (the stand-in answers for those hosts too).
if(QUORVEL_APP)
  set(QUORVEL_CARDS_E2E_WORK ${CMAKE_CURRENT_BINARY_DIR}/e2e_cards)
  add_test(NAME e2e_cards
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sandbox.py --
      ${CMAKE_CURRENT_SOURCE_DIR}/e2e/refresh_sandbox.sh --in-sandbox
      ${QUORVEL_CARDS_E2E_WORK} ${QUORVEL_CARDS_E2E_WORK}/scenario.json
      /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/cards_e2e.py
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
  set_tests_properties(e2e_cards PROPERTIES
    LABELS e2e RUN_SERIAL TRUE TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "QUORVEL_BINARY=$<TARGET_FILE:quorvel>;QUORVEL_RESOURCES=${PROJECT_SOURCE_DIR}/resources;QUORVEL_E2E_ARTIFACTS=${PROJECT_BINARY_DIR}/e2e-artifacts;QV_EXTRA_HOSTS=pbs.twimg.com ui-avatars.com evil.example;PYTHONDONTWRITEBYTECODE=1")
endif()

# The program on a bad day (a key far too long, a silent or locked keyring,
# a full disk, a hostile service), in the same sandbox.
if(QUORVEL_APP)
  set(QUORVEL_RESILIENCE_E2E_WORK ${CMAKE_CURRENT_BINARY_DIR}/e2e_resilience)
  add_test(NAME e2e_resilience
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sandbox.py --
      ${CMAKE_CURRENT_SOURCE_DIR}/e2e/refresh_sandbox.sh --in-sandbox
      ${QUORVEL_RESILIENCE_E2E_WORK} ${QUORVEL_RESILIENCE_E2E_WORK}/scenario.json
      /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/resilience_e2e.py
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
  set_tests_properties(e2e_resilience PROPERTIES
    LABELS e2e RUN_SERIAL TRUE TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "QUORVEL_BINARY=$<TARGET_FILE:quorvel>;QUORVEL_RESOURCES=${PROJECT_SOURCE_DIR}/resources;QUORVEL_E2E_ARTIFACTS=${PROJECT_BINARY_DIR}/e2e-artifacts;PYTHONDONTWRITEBYTECODE=1")
endif()
