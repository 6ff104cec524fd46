# The whole program against a local stand-in of the scraping service at its
# real address: sandbox.py gives the display, bus, keyring and a
# loopback-only network; refresh_sandbox.sh adds a mount namespace that makes
# the service's name local and its test CA trusted.
if(QUORVEL_APP)
  # quorvel_service_e2e_test(name SCRIPT file.py [ARGS ...] [ENV VAR=value ...]):
  # runs tests/e2e/<file.py> there, with the stand-in's work folder and
  # scenario file under the build tree.
  function(quorvel_service_e2e_test name)
    cmake_parse_arguments(T "" "SCRIPT" "ARGS;ENV" ${ARGN})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name})
    add_test(NAME ${name}
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sandbox.py --
        ${CMAKE_CURRENT_SOURCE_DIR}/e2e/refresh_sandbox.sh --in-sandbox ${work} ${work}/scenario.json
        /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${T_SCRIPT} ${T_ARGS}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
    set_tests_properties(${name} PROPERTIES
      LABELS e2e RUN_SERIAL TRUE TIMEOUT 300 SKIP_RETURN_CODE 77
      ENVIRONMENT "QUORVEL_BINARY=$<TARGET_FILE:quorvel>;QUORVEL_RESOURCES=${PROJECT_SOURCE_DIR}/resources;QUORVEL_E2E_ARTIFACTS=${PROJECT_BINARY_DIR}/e2e-artifacts;PYTHONDONTWRITEBYTECODE=1;${T_ENV}")
  endfunction()

  # Column refresh: caches, pushes, failures, load, closing.
  quorvel_service_e2e_test(e2e_refresh SCRIPT refresh_e2e.py ARGS --testdata ${QUORVEL_TESTDATA_DIR})
  # Cards from a hostile service: posts of many megabytes, and pictures on
  # hosts the cards are not made for (the stand-in answers for those hosts too).
  quorvel_service_e2e_test(e2e_cards SCRIPT cards_e2e.py ENV "QV_EXTRA_HOSTS=pbs.twimg.com ui-avatars.com evil.example")
  # The program on a bad day: a key far too long, a silent or locked
  # keyring, a full disk, a huge answer, the desktop's proxy.
  quorvel_service_e2e_test(e2e_resilience SCRIPT resilience_e2e.py)
endif()
