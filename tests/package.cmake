# The .deb, built from this tree and checked as installed (label package).
if(TARGET quorvel)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME package.deb
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/package/check_package.py
            --build-dir ${PROJECT_BINARY_DIR} --source-dir ${PROJECT_SOURCE_DIR}
            --version ${PROJECT_VERSION})
  # Its start of the installed program shares the display machinery and the
  # CPU with the end-to-end tests, so it runs alone like them.
  set_tests_properties(package.deb PROPERTIES LABELS package RUN_SERIAL TRUE TIMEOUT 400)
endif()
