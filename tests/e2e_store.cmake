# What the program keeps between runs, driven from the page.
if(COMMAND quorvel_e2e_test)
  quorvel_e2e_test(e2e_store)
endif()
