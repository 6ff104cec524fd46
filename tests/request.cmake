# The service request, against a local HTTPS server (tests/request/server.py,
# which needs python3 and openssl) with a throwaway CA made at test time.
quorvel_unit_test(request_test
  SOURCES request_test.cc request/local_service.cc
  LIBS quorvel_feed quorvel_json
  LABELS unit)
quorvel_unit_test(request_concurrency_test
  SOURCES request_concurrency_test.cc request/local_service.cc
  LIBS quorvel_feed quorvel_json
  LABELS "unit;tsan")
