# The whole program against the local stand-in of the scraping service (the
# harness and quorvel_e2e_test come from e2e.cmake).
if(COMMAND quorvel_e2e_test)
  # Column refresh: caches, pushes, failures, load, closing.
  quorvel_e2e_test(e2e_refresh SERVICE ARGS --testdata ${QUORVEL_TESTDATA_DIR})
  # Cards from a hostile service: posts of many megabytes, and pictures on
  # hosts the cards are not made for (the stand-in answers for those hosts too).
  quorvel_e2e_test(e2e_cards SERVICE ENV "QV_EXTRA_HOSTS=pbs.twimg.com ui-avatars.com evil.example")
  # The program on a bad day: a key far too long, a silent or locked
  # keyring, a full disk, a huge answer, the desktop's proxy.
  quorvel_e2e_test(e2e_resilience SERVICE)
  # Many columns: one queue of refreshes, and a service that limits its
  # callers asked less.
  quorvel_e2e_test(e2e_columns SERVICE TIMEOUT 300)
endif()
