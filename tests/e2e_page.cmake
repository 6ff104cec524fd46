# End-to-end tests of the deck page on the real program (the harness and
# quorvel_e2e_test come from e2e.cmake).
if(COMMAND quorvel_e2e_test)
  quorvel_e2e_test(e2e_page SCRIPT page_test.py TIMEOUT 480)
endif()
