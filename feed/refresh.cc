// Temporary stub: replaced when the module lands.
#include "feed/refresh.h"

#include <stdexcept>

namespace feed {
void start_refresh(const RefreshDeps&, bool, json::Value, json::Value, json::Value) {
  throw std::runtime_error("not available yet");
}
}  // namespace feed
