// A window without a display, for tests. It holds the real page channel and
// plays the page's side of it in C++: each body the channel runs is
// recognised and done as the page would do it (pieces joined, strings put
// in place, answers kept by number), and the calls the page receives are
// recorded as the script that would make them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/page_channel.h"
#include "platform/web_window.h"

namespace platform {

class FakeWebWindow : public WebWindow, private PageScripts {
 public:
  FakeWebWindow();

  // Records script. Any thread (the real window requires the main thread;
  // the fake does not check).
  void evaluate_script(std::string script) override;
  // Through the channel, as the real window does. Any thread.
  void call_function(const std::string& function, std::string argument_json, bool if_defined) override;
  // Records the call's activation token. Any thread.
  void present(const std::string& activation_token) override;
  // Queues task until run_posted() or run(). Any thread.
  void post(std::function<void()> task) override;
  // Runs posted tasks until close() is called.
  void run() override;

  PageChannel& channel() { return channel_; }

  // Runs the tasks queued so far on the calling thread; returns how many ran.
  std::size_t run_posted();
  // Runs posted tasks as they come until at least n scripts were recorded or
  // the time-out passed. Returns whether n were recorded.
  bool wait_for_scripts(std::size_t n, std::chrono::milliseconds timeout);
  // Ends run(). Any thread.
  void close();

  // What the page received, in order: each script evaluated, and each call
  // of a page function as the script that makes it: "f(value)", or with
  // if_defined 'if (typeof f === "function") f(value)', value written by
  // json::write from what the page made of the text (so the argument as
  // the writer wrote it, byte for byte, when it came that way).
  std::vector<std::string> scripts() const;
  // The activation token of each present() call, in order.
  std::vector<std::string> presented() const;

  // ---- The page's side, for the channel's tests ----

  // By default the page takes each run at once (its completion is posted,
  // as the engine's is). Held, completions wait for complete_next().
  void hold_completions(bool hold);
  // Runs the oldest held completion, on the calling thread (the test's main
  // thread). False when none is held.
  bool complete_next();
  // Runs held completions and posted tasks until neither is left.
  void settle();

  // One run of a body, as the channel asked for it.
  struct Run {
    std::string body;
    std::map<std::string, std::string> args;
  };
  std::vector<Run> runs() const;
  // An answer the page keeps under id, written by json::write; "" when none
  // is kept. Reading takes it, as the bridge script does.
  std::string take_kept_answer(std::uint64_t id);
  // The page is gone: the channel is closed, held completions are dropped.
  void close_page();

 private:
  void run_async(const std::string& body, const PageArguments& args, std::function<void()> done) override;
  void play(const Run& run);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::string> scripts_;
  std::vector<std::string> presented_;
  bool closed_ = false;
  // The page's side; touched on the main thread only.
  std::vector<Run> runs_;
  bool hold_ = false;
  std::deque<std::function<void()>> held_;
  std::string pieces_;
  std::vector<std::string> strings_;
  std::map<std::uint64_t, std::string> kept_;
  // Last: tasks it posts refer to everything above.
  PageChannel channel_;
};

}  // namespace platform
