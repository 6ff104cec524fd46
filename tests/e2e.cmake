# End-to-end tests of the real program: each runs under tests/e2e/sandbox.py
# (own network namespace, Xvfb, D-Bus session, unlocked keyring) and drives
# the program through WebKitWebDriver. They share the display machinery and
# the CPU, so they run one at a time.
if(QUORVEL_APP)
  set(QUORVEL_E2E_DIR ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
  set(QUORVEL_E2E_ARTIFACTS ${PROJECT_BINARY_DIR}/e2e-artifacts)

  # quorvel_e2e_test(name SCRIPT file.py [TIMEOUT seconds]): runs the unittest
  # module tests/e2e/<file.py> against the built program and resources/.
  function(quorvel_e2e_test name)
    cmake_parse_arguments(T "" "SCRIPT;TIMEOUT" "" ${ARGN})
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 300)
    endif()
    add_test(NAME ${name}
      COMMAND /usr/bin/python3 ${QUORVEL_E2E_DIR}/sandbox.py --
              /usr/bin/python3 ${QUORVEL_E2E_DIR}/${T_SCRIPT}
      WORKING_DIRECTORY ${QUORVEL_E2E_DIR})
    set_tests_properties(${name} PROPERTIES
      LABELS e2e RUN_SERIAL TRUE TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "QUORVEL_BINARY=$<TARGET_FILE:quorvel>;QUORVEL_RESOURCES=${PROJECT_SOURCE_DIR}/resources;QUORVEL_E2E_ARTIFACTS=${QUORVEL_E2E_ARTIFACTS};PYTHONPATH=${QUORVEL_E2E_DIR};PYTHONDONTWRITEBYTECODE=1")
  endfunction()

  quorvel_e2e_test(e2e_shell SCRIPT test_shell.py)
endif()
