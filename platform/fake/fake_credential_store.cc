/*
 * Keeps one secret in memory and plays a store that can be slow or unreachable. read() and write()
 * first go through before_call(), which waits and throws as the settings ask, and then lock mutex_
 * again for the entry itself. The other methods skip that step and lock once.
 */
#include "platform/fake/fake_credential_store.h"

#include <thread>

namespace platform {

void FakeCredentialStore::before_call() {
  std::chrono::milliseconds delay;
  bool unreachable;
  {
    // The settings are copied so that the wait happens unlocked: a test can change the entry
    // meanwhile, and a delayed read() returns the new one.
    std::lock_guard lock(mutex_);
    delay = delay_;
    unreachable = unreachable_;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  if (unreachable) throw CredentialStoreError("credential store: not reachable (simulated)");
}

std::optional<std::string> FakeCredentialStore::read() {
  before_call();
  std::lock_guard lock(mutex_);
  return secret_;
}

void FakeCredentialStore::write(const std::string& secret) {
  before_call();
  if (secret.size() > kMaxSecretBytes) throw CredentialStoreError("credential store: the secret is too long");
  std::lock_guard lock(mutex_);
  secret_ = secret;
  ++writes_;
}

void FakeCredentialStore::set_unreachable(bool unreachable) {
  std::lock_guard lock(mutex_);
  unreachable_ = unreachable;
}

void FakeCredentialStore::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

std::optional<std::string> FakeCredentialStore::entry() const {
  std::lock_guard lock(mutex_);
  return secret_;
}

void FakeCredentialStore::set_entry(std::optional<std::string> secret) {
  std::lock_guard lock(mutex_);
  secret_ = std::move(secret);
}

int FakeCredentialStore::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace platform
