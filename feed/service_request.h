// One page of posts from the scraping service, as cards. Failures are
// thrown, as everywhere in feed/ (see feed/body.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "feed/body.h"
#include "feed/outcome.h"
#include "json/value.h"

namespace feed {

inline constexpr std::string_view origem_scraper = "https://api.scraper.tech";
inline constexpr std::string_view kServiceTag = "[SCRAPER TECH]";

// What a service request needs from the program around it: implemented
// once by the program (app::Api), by their own doubles in tests. Called from
// any thread, several requests at once.
class RequestHost {
 public:
  virtual ~RequestHost() = default;
  // The key (a string or null). platform::CredentialStoreError means the
  // key could not be had from the credential store (locked, no answer);
  // anything else it throws fails the operation.
  virtual json::Value read_key() = 0;
  // Writes one log line (without its line feed) and flushes. By default to
  // standard output.
  virtual void log(std::string_view line);
  // The proxy the system's settings name for a URL ("" for none), asked
  // once per exchange when the environment names no proxy (https_proxy,
  // HTTPS_PROXY, all_proxy, ALL_PROXY). By default none: only the
  // environment's proxy is used.
  virtual std::string system_proxy(const std::string& url);
};

struct RequestConfig {
  // Production values unless a test sets them.
  std::string origin{origem_scraper};
  // Trust anchors. Empty ca_file and ca_dir: the system's trust store.
  // ca_file: a PEM file of CA certificates. ca_dir: a hashed directory of
  // them (as made by `openssl rehash`), read certificate by certificate as a
  // handshake needs them.
  std::string ca_file;
  std::string ca_dir;
  long timeout_ms = 30000;
  // The exchange as a whole, redirects included, from its first connection
  // attempt: past it the exchange fails like a time-out, however steadily
  // bytes still arrive.
  long deadline_ms = 120000;
  // The largest response body read. A larger one fails the exchange as soon
  // as it shows: by its declared length, or once that many bytes have come.
  std::size_t max_body_bytes = 64 * 1024 * 1024;
  // What the request asks of the program around it (the key, the log, the
  // system's proxy settings); must outlive every request made with this
  // config. Without one, a request fails before it is sent.
  RequestHost* host = nullptr;
};

// requisitar_scraper_tech(termo, cursor_id, eh_pesquisa): the cards, as the
// ASCII JSON text of their array and their count (body_to_cards). Throws std::invalid_argument when termo is not text or has no UTF-8 form,
// and whatever the host's read_key throws but platform::CredentialStoreError; every
// failure of the exchange itself is logged as one line and gives no cards
// ("[]"). When status is given, it receives what the fetch came to whenever
// the function returns: ok or vazio when the exchange worked, sem_chave for
// an empty key and chave_bloqueada when read_key threw CredentialStoreError
// (both without a line and without a request), else the failure's class.
//
// The exchange: one GET over HTTPS to config.origin (only https, peer and
// host verified, the environment's proxy or else the system's), headers `scraper-key` and, on the
// first request only, `Content-Type: application/json`. Redirects are
// followed by this function itself, only to https targets on exactly the
// origin's scheme, host and port, at most 4 times to one target and to at
// most 10 different targets. config.timeout_ms bounds the connection phase
// (name resolution, connection, TLS handshake) of each request and every
// wait in which no byte moves after that; config.deadline_ms bounds the
// exchange as a whole, and config.max_body_bytes each body. A key with a
// character outside Latin-1, a line break or a NUL is refused before
// sending; other keys go out as their Latin-1 bytes.
//
// Safe to call from any thread, several at once: the HTTPS library is
// initialised during static initialisation of the program (before main, so
// before any thread), and again lazily under a once-guard for callers that
// run during static initialisation themselves. It is never torn down.
CardsText requisitar_scraper_tech_text(const RequestConfig& config, const json::Value& termo,
                                       const json::Value& cursor_id, const json::Value& eh_pesquisa,
                                       FetchStatus* status = nullptr);

// The same cards as a value (the bridge's form): the text above, read.
json::Value requisitar_scraper_tech(const RequestConfig& config, const json::Value& termo,
                                    const json::Value& cursor_id, const json::Value& eh_pesquisa,
                                    FetchStatus* status = nullptr);

}  // namespace feed
