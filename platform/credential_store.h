// The platform's credential store, holding one secret: the scraping-service
// key (service "Quorvel", account "scraper_api_key").
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// The store can't be reached, is locked, or did not answer in time. The
// message never holds the secret.
class CredentialStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest secret a store takes. No scraping-service key comes near it,
// and it keeps every message to the store far below what the platform's
// message bus carries (a larger one makes the bus drop the connection).
inline constexpr std::size_t kMaxSecretBytes = 4096;

// Safe to call from any thread. Every call is bounded in time.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret, or nullopt when there is no entry. Throws CredentialStoreError,
  // also when the entry exists but is locked away (a locked keyring): that is
  // reported at once, without asking the user to unlock it.
  virtual std::optional<std::string> read() = 0;
  // Creates or replaces the one entry. Throws CredentialStoreError, also for a
  // secret longer than kMaxSecretBytes (nothing is sent then).
  virtual void write(const std::string& secret) = 0;
};

}  // namespace platform
