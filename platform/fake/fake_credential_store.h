// An in-memory credential store for tests: holds at most one secret, can be
// made to fail every call, and can be made slow. Safe from any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credential_store.h"

namespace platform {

class FakeCredentialStore : public CredentialStore {
 public:
  std::optional<std::string> read() override;
  void write(const std::string& secret) override;

  // While set, read() and write() throw CredentialStoreError and change
  // nothing.
  void set_unreachable(bool unreachable);
  // Every call waits this long before doing its work.
  void set_delay(std::chrono::milliseconds delay);

  // Inspects or sets the entry directly, bypassing failures and delays.
  std::optional<std::string> entry() const;
  void set_entry(std::optional<std::string> secret);
  int writes() const;

 private:
  void before_call();

  mutable std::mutex mutex_;
  std::optional<std::string> secret_;
  bool unreachable_ = false;
  std::chrono::milliseconds delay_{0};
  int writes_ = 0;
};

}  // namespace platform
