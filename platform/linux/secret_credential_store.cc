// Temporary stub: replaced when the module lands.
#include <stdexcept>

#include "platform/credential_store.h"

namespace platform {
namespace {
class UnavailableCredentialStore : public CredentialStore {
 public:
  std::optional<std::string> read() override { throw CredentialStoreError("not available yet"); }
  void write(const std::string&) override { throw CredentialStoreError("not available yet"); }
};
}  // namespace
std::unique_ptr<CredentialStore> make_credential_store() { return std::make_unique<UnavailableCredentialStore>(); }
}  // namespace platform
