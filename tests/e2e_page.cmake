# End-to-end tests of the deck page on the real program (the harness and
# quorvel_e2e_test come from e2e.cmake).
if(COMMAND quorvel_e2e_test)
  quorvel_e2e_test(e2e_page SCRIPT page_test.py TIMEOUT 480)
  quorvel_e2e_test(e2e_page_posts SCRIPT page_posts_test.py TIMEOUT 300)
  quorvel_e2e_test(e2e_page_reading SCRIPT page_reading_test.py TIMEOUT 400)
  quorvel_e2e_test(e2e_page_language SCRIPT page_language_test.py TIMEOUT 200)
  quorvel_e2e_test(e2e_page_status SCRIPT page_status_test.py TIMEOUT 300)
endif()
