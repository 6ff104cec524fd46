# End-to-end tests of the real program: each runs under tests/e2e/sandbox.py
# (own network namespace, Xvfb, D-Bus session, unlocked keyring) and drives
# the program through WebKitWebDriver. They share the display machinery and
# the CPU, so they run one at a time.
if(QUORVEL_APP)
  set(QUORVEL_E2E_DIR ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
  set(QUORVEL_E2E_ARTIFACTS ${PROJECT_BINARY_DIR}/e2e-artifacts)

  # quorvel_e2e_test(e2e_WHAT [SERVICE] [TIMEOUT seconds] [ARGS arg ...]
  #                  [ENV VAR=value ...]):
  # registers the test e2e_WHAT, which runs tests/e2e/WHAT_test.py with ARGS
  # against the built program and resources/. SERVICE adds the local stand-in
  # of the scraping service (tests/service/stand_in.py) at its real address:
  # service_sandbox.sh makes a mount namespace in which the service's name is
  # local and its test CA trusted, with the stand-in's work folder and
  # scenario file under the build tree; the script may then exit 77 to be
  # counted as skipped.
  function(quorvel_e2e_test name)
    cmake_parse_arguments(T "SERVICE" "TIMEOUT" "ARGS;ENV" ${ARGN})
    if(T_UNPARSED_ARGUMENTS OR NOT name MATCHES "^e2e_(.+)$")
      message(FATAL_ERROR "quorvel_e2e_test(${name} ${ARGN}): see tests/e2e.cmake")
    endif()
    set(script ${CMAKE_MATCH_1}_test.py)
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 300)
    endif()
    set(service)
    if(T_SERVICE)
      set(work ${CMAKE_CURRENT_BINARY_DIR}/${name})
      set(service ${QUORVEL_E2E_DIR}/service_sandbox.sh --in-sandbox ${work} ${work}/scenario.json)
    endif()
    add_test(NAME ${name}
      COMMAND /usr/bin/python3 ${QUORVEL_E2E_DIR}/sandbox.py -- ${service}
              /usr/bin/python3 ${QUORVEL_E2E_DIR}/${script} ${T_ARGS}
      WORKING_DIRECTORY ${QUORVEL_E2E_DIR})
    set_tests_properties(${name} PROPERTIES
      LABELS e2e RUN_SERIAL TRUE TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "QUORVEL_BINARY=$<TARGET_FILE:quorvel>;QUORVEL_RESOURCES=${PROJECT_SOURCE_DIR}/resources;QUORVEL_E2E_ARTIFACTS=${QUORVEL_E2E_ARTIFACTS};PYTHONPATH=${QUORVEL_E2E_DIR};PYTHONDONTWRITEBYTECODE=1;${T_ENV}")
    if(T_SERVICE)
      set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
  endfunction()

  quorvel_e2e_test(e2e_shell)
  quorvel_e2e_test(e2e_notify TIMEOUT 200)
endif()
