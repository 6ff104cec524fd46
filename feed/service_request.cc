// Temporary stub: replaced when the module lands.
#include "feed/service_request.h"

#include <stdexcept>

namespace feed {
json::Value requisitar_scraper_tech(const RequestConfig&, const json::Value&, const json::Value&, const json::Value&) {
  throw std::runtime_error("not available yet");
}
}  // namespace feed
