/*
 * Stands in for both the window's task queue and the page behind it. A page call goes into
 * channel_, which comes back through run_async() with script bodies; play() carries each one out
 * on the page state and records the resulting call in scripts_. The completion is then posted as a
 * task or held, so the channel moves on only when a test runs tasks or releases completions.
 * mutex_ guards the queue and the records, and changed_ wakes run() and wait_for_scripts().
 */
#include "platform/fake/fake_web_window.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace platform {

FakeWebWindow::FakeWebWindow() : channel_(*this) {}

void FakeWebWindow::evaluate_script(std::string script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
  changed_.notify_all();
}

void FakeWebWindow::call_function(const std::string& function, std::string argument_json, bool if_defined) {
  channel_.call(function, std::move(argument_json), if_defined);
}

void FakeWebWindow::present(const std::string& activation_token) {
  std::lock_guard lock(mutex_);
  presented_.push_back(activation_token);
}

void FakeWebWindow::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  changed_.notify_all();
}

std::size_t FakeWebWindow::run_posted() {
  // Swapping the queue out lets tasks run unlocked, so they can post more. Those wait for the next
  // call and are not in the count.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
  }
  for (auto& task : batch) task();
  return batch.size();
}

void FakeWebWindow::run() {
  for (;;) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !tasks_.empty(); });
    // Closing wins over queued tasks: whatever is still in the queue then stays unrun.
    if (closed_) return;
    // run_posted() locks mutex_ itself, and a std::mutex can't be locked twice by one thread.
    lock.unlock();
    run_posted();
  }
}

bool FakeWebWindow::wait_for_scripts(std::size_t n, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_posted();
    std::unique_lock lock(mutex_);
    if (scripts_.size() >= n) return true;
    // Wakes for new tasks too, since a task may be what records the next script; the loop then
    // runs it and counts again.
    if (!changed_.wait_until(lock, deadline, [this, n] { return scripts_.size() >= n || !tasks_.empty(); })) {
      return scripts_.size() >= n;
    }
  }
}

void FakeWebWindow::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::vector<std::string> FakeWebWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::vector<std::string> FakeWebWindow::presented() const {
  std::lock_guard lock(mutex_);
  return presented_;
}

// Affects later runs only: completions already held stay held after hold is turned off.
void FakeWebWindow::hold_completions(bool hold) { hold_ = hold; }

bool FakeWebWindow::complete_next() {
  if (held_.empty()) return false;
  std::function<void()> done = std::move(held_.front());
  // Removed before it runs, because a completion may start another run, which adds to held_.
  held_.pop_front();
  done();
  return true;
}

void FakeWebWindow::settle() {
  // Posted tasks go first; one held completion is released only when no task ran, and then the
  // queue is tried again.
  while (run_posted() > 0 || complete_next()) {
  }
}

std::vector<FakeWebWindow::Run> FakeWebWindow::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

std::string FakeWebWindow::take_kept_answer(std::uint64_t id) {
  auto it = kept_.find(id);
  if (it == kept_.end()) return {};
  std::string value = std::move(it->second);
  kept_.erase(it);
  return value;
}

void FakeWebWindow::close_page() {
  channel_.close();
  held_.clear();
}

void FakeWebWindow::run_async(const std::string& body, const PageArguments& args, std::function<void()> done) {
  Run run;
  run.body = body;
  for (const auto& [name, text] : args) run.args.emplace(std::string(name), std::string(text));
  {
    // Recorded before play(), so runs() also shows a body that play() throws on.
    std::lock_guard lock(mutex_);
    runs_.push_back(run);
  }
  play(run);
  if (!done) return;
  if (hold_) {
    held_.push_back(std::move(done));
  } else {
    // Posted rather than called here, so the channel never gets a completion from inside its own
    // run_async() call.
    post(std::move(done));
  }
}

namespace {

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The number that follows `after` in body.
std::uint64_t number_after(const std::string& body, std::string_view after) {
  // std::stoull stops at the first character that is not a digit: "kept[12] = x" with "kept["
  // gives 12.
  std::size_t at = body.find(after);
  if (at == std::string::npos) throw std::logic_error("no number in the body");
  return std::stoull(body.substr(at + after.size()));
}

// o[path[last]] = s, as the page's placing code does.
void place(json::Value& root, const json::Value& path, std::string s) {
  const json::Array& steps = path.as_array();
  // An empty path means that the whole value was the string.
  if (steps.size() == 0) {
    root = json::Value(std::move(s));
    return;
  }
  json::Value* at = &root;
  // Walks down one step at a time: for {"rows":[{"t":null}]} and the path ["rows",0,"t"], at goes
  // to the array, its first element, then the null that s replaces.
  for (const json::Value& step : steps) {
    if (step.is_string()) {
      if (!at->is_object()) throw std::runtime_error("a path names a member of no object");
      at = at->as_object().find(step.as_string());
    } else {
      if (!at->is_array()) throw std::runtime_error("a path indexes no array");
      std::size_t i = static_cast<std::size_t>(std::stoull(json::write(step)));
      at = i < at->as_array().size() ? &at->as_array()[i] : nullptr;
    }
    if (at == nullptr) throw std::runtime_error("a path leads nowhere");
  }
  *at = json::Value(std::move(s));
}

}  // namespace

// Tells bodies apart by short marks, then builds the expected body again from the values it read
// and compares the whole text. A body that carries a mark but differs elsewhere throws
// std::logic_error instead of being played wrongly.
void FakeWebWindow::play(const Run& run) {
  const std::string& body = run.body;
  auto arg = [&run](const char* name) -> const std::string& {
    auto it = run.args.find(name);
    if (it == run.args.end()) throw std::logic_error(std::string("no argument ") + name);
    return it->second;
  };
  auto record = [this](std::string script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
    changed_.notify_all();
  };
  auto unknown = [&body] { throw std::logic_error("the page does not know this body:\n" + body); };

  if (body == page_piece_body()) {
    pieces_ += arg("a");
    return;
  }
  if (body.starts_with("if (!" + std::string(kPageStrings) + ")")) {
    const std::size_t index = number_after(body, std::string(kPageStrings) + "[");
    if (body != page_string_piece_body(index)) unknown();
    // Grows to fit the index, so strings may arrive in any order; the pieces of one string must
    // come in sequence, as they are appended.
    if (strings_.size() <= index) strings_.resize(index + 1);
    strings_[index] += arg("a");
    return;
  }
  const bool after_pieces = contains(body, kPagePieces);
  const bool with_strings = run.args.count("p") != 0;
  // The value, as the page makes it from the text and the strings apart.
  auto value = [&]() {
    std::string text = arg("a");
    // The kept pieces and strings are taken out before parsing, so text that fails to parse leaves
    // nothing behind to mix into the next value.
    if (after_pieces) text = std::exchange(pieces_, std::string()) + text;
    std::vector<std::string> strings;
    if (with_strings) strings = std::exchange(strings_, {});
    json::Value v = json::parse(text);
    if (with_strings) {
      json::Value paths = json::parse(arg("p"));
      for (std::size_t i = 0; i < paths.as_array().size(); ++i) {
        place(v, paths.as_array()[i], i < strings.size() ? std::move(strings[i]) : std::string());
      }
    }
    return v;
  };

  if (contains(body, "var kept = " + std::string(kPageAnswers))) {
    const std::uint64_t id = number_after(body, "kept[");
    if (body != page_answer_body(id, after_pieces, with_strings)) unknown();
    std::string kept;
    try {
      kept = json::write(value());
    } catch (const std::exception& e) {
      // A failure is kept under the id as text, where take_kept_answer() shows it to the test.
      kept = std::string("error: ") + e.what();
    }
    kept_[id] = std::move(kept);
    return;
  }

  const std::size_t line = body.rfind('\n');
  const std::string last = body.substr(line == std::string::npos ? 0 : line + 1);
  std::string function;
  // The last line is the call itself, and cutting its ending leaves the function's name:
  // "(parse(a));" has 11 characters and "(v);" has 4, so "draw(v);" gives "draw".
  if (last.ends_with("(parse(a));")) function = last.substr(0, last.size() - 11);
  if (last.ends_with("(v);")) function = last.substr(0, last.size() - 4);
  if (function.empty()) {
    // Script text the channel could not send as data.
    record(body);
    return;
  }
  const bool if_defined = contains(body, "if (typeof " + function + " !== 'function') return;");
  if (body != page_call_body(function, if_defined, after_pieces, with_strings)) unknown();
  std::string script = if_defined ? "if (typeof " + function + " === \"function\") " : "";
  try {
    script += function + "(" + json::write(value()) + ")";
  } catch (const std::exception& e) {
    // The page's call fails: nothing reaches the function.
    script = "error in " + function + ": " + e.what();
  }
  record(std::move(script));
}

}  // namespace platform
