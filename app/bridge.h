// The native end of the page bridge: turns each call from the page into an
// Api call on a thread of its own and answers the page's promise.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/api.h"
#include "platform/web_window.h"

namespace app {

// Runs one call to the end on the calling thread: reads args_json (a JSON
// array), calls the operation and returns its result as JSON text. Throws an
// exception whose message is meant for the page: malformed arguments, an
// unknown name, a wrong number of arguments, or the operation's own failure.
std::string run_call(Api& api, std::string_view name, std::string_view args_json);

class Bridge final : public platform::BridgeHandler {
 public:
  // Starts work off the main thread. The default starts one detached thread
  // per call, so a slow operation (a service request may take minutes) never
  // holds up another or the window. Throws when no thread can be started.
  using Spawn = std::function<void(std::function<void()>)>;

  // api must outlive every call (it lives until the process ends).
  explicit Bridge(Api& api, Spawn spawn = {});

  // Main thread. Never blocks; every call is answered exactly once, a call
  // that can't be started included.
  void handle(platform::BridgeCall call) override;

 private:
  Api& api_;
  Spawn spawn_;
};

}  // namespace app
