#include "platform/fake/fake_web_window.h"

#include <utility>

namespace platform {

void FakeWebWindow::evaluate_script(std::string script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
  changed_.notify_all();
}

void FakeWebWindow::call_function(const std::string& function, std::string argument_json, bool if_defined) {
  std::string script = if_defined ? "if (typeof " + function + " === \"function\") " : "";
  evaluate_script(script + function + "(" + argument_json + ")");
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
    if (closed_) return;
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

}  // namespace platform
