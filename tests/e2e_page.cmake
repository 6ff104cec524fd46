# End-to-end tests of the deck page on the real program (the harness and
# quorvel_e2e_test come from e2e.cmake).
if(COMMAND quorvel_e2e_test)
  quorvel_e2e_test(e2e_page TIMEOUT 900)
  quorvel_e2e_test(e2e_page_posts TIMEOUT 300)
  quorvel_e2e_test(e2e_page_reading TIMEOUT 400)
  quorvel_e2e_test(e2e_page_language TIMEOUT 200)
  quorvel_e2e_test(e2e_page_deck TIMEOUT 300)
  quorvel_e2e_test(e2e_page_status TIMEOUT 300)
  quorvel_e2e_test(e2e_page_schedule TIMEOUT 200)
  quorvel_e2e_test(e2e_page_strip TIMEOUT 300)
  quorvel_e2e_test(e2e_page_notify TIMEOUT 300)
  # The key's check on first run, against the stand-in of the service.
  quorvel_e2e_test(e2e_page_firstrun SERVICE TIMEOUT 300)
  quorvel_e2e_test(e2e_page_daily TIMEOUT 300)
endif()
