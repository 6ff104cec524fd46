// A window without a display, for tests: it records the scripts evaluated in
// it and runs posted tasks when the test asks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/web_window.h"

namespace platform {

class FakeWebWindow : public WebWindow {
 public:
  // Records script. Any thread (the real window requires the main thread;
  // the fake does not check).
  void evaluate_script(std::string script) override;
  // Records the call as the script that makes it: "f(argument)", or with
  // if_defined 'if (typeof f === "function") f(argument)'.
  void call_function(const std::string& function, std::string argument_json, bool if_defined) override;
  // Records the call's activation token. Any thread.
  void present(const std::string& activation_token) override;
  // Queues task until run_posted() or run(). Any thread.
  void post(std::function<void()> task) override;
  // Runs posted tasks until close() is called.
  void run() override;

  // Runs the tasks queued so far on the calling thread; returns how many ran.
  std::size_t run_posted();
  // Runs posted tasks as they come until at least n scripts were recorded or
  // the time-out passed. Returns whether n were recorded.
  bool wait_for_scripts(std::size_t n, std::chrono::milliseconds timeout);
  // Ends run(). Any thread.
  void close();

  std::vector<std::string> scripts() const;
  // The activation token of each present() call, in order.
  std::vector<std::string> presented() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::string> scripts_;
  std::vector<std::string> presented_;
  bool closed_ = false;
};

}  // namespace platform
