quorvel_unit_test(feed_card_test SOURCES feed_card_test.cc LIBS quorvel_feed)
quorvel_unit_test(feed_body_test SOURCES feed_body_test.cc LIBS quorvel_feed)
if(TARGET quorvel-cards)
  quorvel_unit_test(feed_tool_test SOURCES feed_tool_test.cc)
  add_dependencies(feed_tool_test quorvel-cards)
endif()

# The service request, against the local HTTPS stand-in for the service
# (tests/service/stand_in.py, which needs python3 and openssl) with its
# throwaway CA.
quorvel_unit_test(feed_request_test
  SOURCES feed_request_test.cc request/local_service.cc
  LIBS quorvel_feed quorvel_json
  LABELS unit)
quorvel_unit_test(feed_request_concurrency_test
  SOURCES feed_request_concurrency_test.cc request/local_service.cc
  LIBS quorvel_feed quorvel_json
  LABELS "unit;tsan")

# Column refresh: the worker, and the worker with the real store.
quorvel_unit_test(feed_refresh_worker_test
  SOURCES feed_refresh_worker_test.cc
  LIBS quorvel_feed quorvel_json
  LABELS "unit;tsan")
quorvel_unit_test(feed_refresh_store_test
  SOURCES feed_refresh_store_test.cc
  LIBS quorvel_feed quorvel_store quorvel_json
  LABELS "unit;tsan")
