// A credential store whose reads are shared: a read asked while another is
// under way waits for that one and takes its answer, instead of asking the
// store again. Every refresh reads the key; when the system's keyring
// answers slowly (a loaded machine), reads would otherwise pile up in it and
// make it slower still. A read that began before a write finished is never
// shared with a caller that comes after that write.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/credential_store.h"

namespace platform {

class SharedKeyReads final : public CredentialStore {
 public:
  explicit SharedKeyReads(std::unique_ptr<CredentialStore> store);
  ~SharedKeyReads() override;

  // Any thread. Bounded as the wrapped store's read is.
  std::optional<std::string> read() override;
  // Any thread. Passed on as it is.
  void write(const std::string& secret) override;

 private:
  struct State;
  std::unique_ptr<CredentialStore> store_;
  std::shared_ptr<State> state_;
};

}  // namespace platform
