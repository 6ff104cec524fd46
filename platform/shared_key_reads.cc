#include "platform/shared_key_reads.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

namespace platform {

// One read under way, and what it came to once it is done. A failure is
// kept as its words: each caller that joined throws an error of its own,
// rather than all of them sharing (and at last freeing) one object across
// threads.
struct Read {
  bool done = false;
  std::optional<std::string> secret;
  std::optional<std::string> failure;
};

struct SharedKeyReads::State {
  std::mutex mutex;
  std::condition_variable finished;
  // The read under way that callers may join, if any.
  std::shared_ptr<Read> current;
  // Writes finished so far; a read joins only one begun after the last.
  std::uint64_t writes = 0;
  std::uint64_t current_writes = 0;
};

SharedKeyReads::SharedKeyReads(std::unique_ptr<CredentialStore> store)
    : store_(std::move(store)), state_(std::make_shared<State>()) {}

SharedKeyReads::~SharedKeyReads() = default;

std::optional<std::string> SharedKeyReads::read() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.current && s.current_writes == s.writes) {
    std::shared_ptr<Read> joined = s.current;
    s.finished.wait(lock, [&] { return joined->done; });
    if (joined->failure) throw CredentialStoreError(*joined->failure);
    return joined->secret;
  }
  auto mine = std::make_shared<Read>();
  s.current = mine;
  s.current_writes = s.writes;
  lock.unlock();
  std::optional<std::string> secret;
  std::exception_ptr error;
  std::optional<std::string> failure;
  try {
    secret = store_->read();
  } catch (const std::exception& e) {
    error = std::current_exception();
    failure = e.what();
  } catch (...) {
    error = std::current_exception();
    failure = "the key could not be read";
  }
  lock.lock();
  mine->secret = secret;
  mine->failure = std::move(failure);
  mine->done = true;
  if (s.current == mine) s.current.reset();
  s.finished.notify_all();
  lock.unlock();
  if (error) std::rethrow_exception(error);
  return secret;
}

void SharedKeyReads::write(const std::string& secret) {
  State& s = *state_;
  {
    // Callers that come while the write is under way do not join a read
    // begun before it either.
    std::lock_guard lock(s.mutex);
    ++s.writes;
  }
  store_->write(secret);
  std::lock_guard lock(s.mutex);
  ++s.writes;
}

}  // namespace platform
