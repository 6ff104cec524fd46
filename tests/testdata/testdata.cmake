# The folder that tests, benchmarks and fuzz targets read their documents
# from: the public documents unpacked, the service's pages made from them,
# and the conformance suite. Made at configure time, again whenever one of
# its sources changes.
set(QUORVEL_TESTDATA_DIR ${PROJECT_BINARY_DIR}/testdata)
set(testdata_src ${CMAKE_CURRENT_LIST_DIR})
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${testdata_src}/documents.tar.xz ${testdata_src}/convert_timeline.py)

set(testdata_stamp ${QUORVEL_TESTDATA_DIR}/.made)
if(NOT EXISTS ${testdata_stamp}
   OR ${testdata_src}/documents.tar.xz IS_NEWER_THAN ${testdata_stamp}
   OR ${testdata_src}/convert_timeline.py IS_NEWER_THAN ${testdata_stamp})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  file(REMOVE_RECURSE ${QUORVEL_TESTDATA_DIR})
  file(ARCHIVE_EXTRACT INPUT ${testdata_src}/documents.tar.xz DESTINATION ${QUORVEL_TESTDATA_DIR})
  foreach(made IN ITEMS "timeline_twitter.json" "timeline_twitter_rtquoted.json;--retweet-as-quoted"
                        "timeline_twitter_x100.json;--repeat;100")
    list(POP_FRONT made out)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${testdata_src}/convert_timeline.py
              ${QUORVEL_TESTDATA_DIR}/twitter.json ${QUORVEL_TESTDATA_DIR}/${out} ${made}
      OUTPUT_QUIET ERROR_QUIET
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Making test data ${out} failed (${rc})")
    endif()
  endforeach()
  file(CREATE_LINK ${testdata_src}/JSONTestSuite ${QUORVEL_TESTDATA_DIR}/JSONTestSuite SYMBOLIC)
  file(TOUCH ${testdata_stamp})
endif()
