/*
 * Runs each call from the page as work given to spawn_ and settles its promise from there. The
 * work has run_call parse the arguments, go through Api::call and write the result as text.
 * Whatever is thrown on the way becomes a rejection that starts with the operation's name.
 */
#include "app/bridge.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "json/reader.h"
#include "json/writer.h"

namespace app {

std::string run_call(Api& api, std::string_view name, std::string_view args_json) {
  json::Value args;
  try {
    args = json::parse(args_json);
  } catch (const json::ParseError& e) {
    throw std::invalid_argument(std::string(name) + ": malformed arguments: " + e.what());
  }
  if (!args.is_array()) throw std::invalid_argument(std::string(name) + ": the arguments must be an array");
  return json::write(api.call(name, args.as_array()));
}

namespace {

void spawn_detached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace

Bridge::Bridge(Api& api, Spawn spawn) : api_(api), spawn_(spawn ? std::move(spawn) : Spawn(spawn_detached)) {}

void Bridge::handle(platform::BridgeCall call) {
  // Shared because std::function needs a copyable closure, and because the catch around spawn_
  // still needs the call after the work has been moved away.
  auto shared = std::make_shared<platform::BridgeCall>(std::move(call));
  auto work = [&api = api_, shared] {
    std::string result;
    std::string error;
    try {
      result = run_call(api, shared->name, shared->args_json);
    } catch (const std::exception& e) {
      error = e.what();
      // A non-empty error is what marks failure below.
      if (error.empty()) error = shared->name + ": failed";
    } catch (...) {
      error = shared->name + ": failed";
    }
    // Avoids a doubled prefix.
    if (!error.empty() && !error.starts_with(shared->name + ":")) error = shared->name + ": " + error;
    if (error.empty()) {
      shared->resolve(std::move(result));
    } else {
      shared->reject(std::move(error));
    }
  };
  try {
    spawn_(std::move(work));
  } catch (const std::exception& e) {
    shared->reject(shared->name + ": could not be started: " + e.what());
  }
}

}  // namespace app
