#include "feed/service_request.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "feed/body.h"
#include "feed/outcome.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/credential_store.h"
#include "text/text.h"

namespace feed {
namespace {

constexpr std::string_view kFailurePrefix = "Falha no request: ";
constexpr int kMaxRedirectsToOneTarget = 4;
constexpr std::size_t kMaxDistinctTargets = 10;

// libcurl's global state is set up once, before main (so before any thread)
// and never torn down: detached workers may still be inside a request when
// the process ends.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::fputs("curl_global_init failed\n", stderr);
  });
}
[[maybe_unused]] const bool kCurlInitialised = (init_curl(), true);

struct CurlEasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* h) const noexcept { curl_url_cleanup(h); }
};
struct CurlListDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct CurlStringDeleter {
  void operator()(char* s) const noexcept { curl_free(s); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// The text form of the cursor: a string as it is, an integer as its digits,
// anything else as its ASCII JSON text.
std::string cursor_text(const json::Value& cursor) {
  if (cursor.is_string()) return std::string(cursor.as_string());
  if (cursor.is_integer()) {
    std::string_view digits = cursor.integer_text();
    return digits == "-0" ? std::string("0") : std::string(digits);
  }
  return json::write(cursor);
}

// The key as the bytes of its header value. Characters above U+00FF can't be
// carried by an HTTP header; CR and LF would start a new header, and a NUL
// would cut the value short, so those are refused too (with the other line
// breaks of Latin-1: VT, FF, NEL).
std::string key_header_bytes(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto b = static_cast<unsigned char>(key[i]);
    unsigned cp = b;
    if (b >= 0x80) {
      if ((b != 0xC2 && b != 0xC3) || i + 1 >= key.size())
        throw ExchangeFailure(Estado::chave_invalida, "the key holds a character outside Latin-1");
      cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(key[++i]) & 0x3Fu);
    }
    if (cp == 0 || cp == '\n' || cp == '\v' || cp == '\f' || cp == '\r' || cp == 0x85)
      throw ExchangeFailure(Estado::chave_invalida, "the key holds a line break or a NUL character");
    out.push_back(static_cast<char>(cp));
  }
  return out;
}

// What of the cursor goes into the address: white space at its very end is
// dropped, a blank, control or non-ASCII character elsewhere refuses it, and
// a "#" ends it (the rest would be a fragment, never sent).
std::string cursor_for_address(const json::Value& cursor) {
  std::string form = text::trim_end(cursor_text(cursor));
  for (char ch : form) {
    auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b >= 0x7F)
      throw ExchangeFailure(Estado::servico_falhou, "the cursor holds a blank, a control or a non-ASCII character");
  }
  if (auto hash = form.find('#'); hash != std::string::npos) form.resize(hash);
  return form;
}

// Replaces control characters so the description stays on one line.
std::string one_line(std::string s) {
  for (char& ch : s)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string lower_ascii(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

struct Origin {
  std::string scheme, host, port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// Parses an absolute URL; nullopt when curl can't. Host compared without case.
std::optional<std::pair<Origin, std::string>> parse_url(const std::string& url) {
  CurlUrl h(curl_url());
  if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(h.get(), which, &raw, flags) != CURLUE_OK) return std::nullopt;
    CurlString owned(raw);
    return std::string(raw);
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto full = part(CURLUPART_URL, 0);
  if (!scheme || !host || !port || !full) return std::nullopt;
  return std::make_pair(Origin{lower_ascii(*scheme), lower_ascii(*host), *port}, *full);
}

using Clock = std::chrono::steady_clock;

// State shared with curl's callbacks during one request.
struct Transfer {
  std::string body;
  std::size_t max_body = 0;
  std::chrono::milliseconds stall_limit{0};
  bool connected = false;   // set once the connection (and TLS) is up
  bool stalled = false;
  bool too_large = false;       // the body passed max_body
  bool out_of_memory = false;   // the body did not fit in memory
  Clock::time_point last_activity;
};

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  if (size * count > t->max_body - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  try {
    t->body.append(data, size * count);
  } catch (...) {
    t->out_of_memory = true;
    return 0;
  }
  t->last_activity = Clock::now();
  return size * count;
}

size_t on_header(char*, size_t size, size_t count, void* user) noexcept {
  static_cast<Transfer*>(user)->last_activity = Clock::now();
  return size * count;
}

// Called after the connection is made and before the request goes out: from
// here on every single wait is bounded by the stall watch below; before, the
// connect time-out applies.
int on_connected(void* user, char*, char*, int, int) noexcept {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// libcurl's low-speed limit fires seconds late; this aborts as soon as no
// byte has moved for the time-out. It runs at least once a second.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto* t = static_cast<Transfer*>(user);
  if (!t->connected) return 0;
  if (Clock::now() - t->last_activity >= t->stall_limit) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// The class of a transfer that libcurl ended with rc.
Estado estado_for_curl(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return Estado::sem_rede;
    case CURLE_OPERATION_TIMEDOUT:
      return Estado::tempo_esgotado;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return Estado::certificado;
    default:
      return Estado::servico_falhou;
  }
}

void set(CURL* h, CURLoption option, auto value) {
  if (curl_easy_setopt(h, option, value) != CURLE_OK)
    throw ExchangeFailure(Estado::servico_falhou, "the HTTPS client refused an option");
}

// Reading the system's whole PEM bundle costs some 30 ms of CPU per
// handshake, ten times the rest of an exchange, and an easy handle keeps no
// cache of it between exchanges. The hashed directory of the same store is
// read lazily, one issuer at a time, so it is used alone whenever the HTTPS
// library knows one.
void set_trust_store(CURL* h, const RequestConfig& config) {
  if (!config.ca_dir.empty()) set(h, CURLOPT_CAPATH, config.ca_dir.c_str());
  if (!config.ca_file.empty()) {
    set(h, CURLOPT_CAINFO, config.ca_file.c_str());
    return;
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!config.ca_dir.empty() || (info != nullptr && info->capath != nullptr))
    set(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
}

// Whether the environment names a proxy for https, which the HTTPS client
// then uses by itself.
bool environment_names_proxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

struct Response {
  long status = 0;
  std::string redirect_url;   // empty when the response names no target
  std::string body;
};

class Exchange {
 public:
  Exchange(const RequestConfig& config, std::string key_bytes)
      : config_(config), key_header_("scraper-key: " + std::move(key_bytes)), easy_(curl_easy_init()) {
    if (!easy_) throw ExchangeFailure(Estado::servico_falhou, "the HTTPS client could not start");
    CURL* h = easy_.get();
    set(h, CURLOPT_PROTOCOLS_STR, "https");
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(h, CURLOPT_FOLLOWLOCATION, 0L);
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    set_trust_store(h, config);
    // Our headers go to the service only, never to a proxy's CONNECT.
    set(h, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    set(h, CURLOPT_HTTPGET, 1L);
    set(h, CURLOPT_CONNECTTIMEOUT_MS, config.timeout_ms);
    set(h, CURLOPT_ERRORBUFFER, error_);
    set(h, CURLOPT_WRITEFUNCTION, on_body);
    set(h, CURLOPT_WRITEDATA, &transfer_);
    set(h, CURLOPT_HEADERFUNCTION, on_header);
    set(h, CURLOPT_HEADERDATA, &transfer_);
    set(h, CURLOPT_PREREQFUNCTION, on_connected);
    set(h, CURLOPT_PREREQDATA, &transfer_);
    set(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    set(h, CURLOPT_XFERINFODATA, &transfer_);
    set(h, CURLOPT_NOPROGRESS, 0L);
    // A declared length over the bound fails before any of the body is read.
    set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(config.max_body_bytes));
    transfer_.max_body = config.max_body_bytes;
    transfer_.stall_limit = std::chrono::milliseconds(config.timeout_ms);
  }

  // Runs the request and every redirect; returns the final body (2xx).
  std::string run(const std::string& url) {
    auto origin = parse_url(config_.origin);
    if (!origin) throw ExchangeFailure(Estado::servico_falhou, "the service origin is not a valid address");
    // Redirects stay on the origin, so one answer holds for the exchange.
    if (!environment_names_proxy()) {
      std::string proxy = config_.host->system_proxy(url);
      if (!proxy.empty()) set(easy_.get(), CURLOPT_PROXY, proxy.c_str());
    }
    deadline_ = Clock::now() + std::chrono::milliseconds(config_.deadline_ms);
    std::map<std::string, int> times_targeted;
    std::string current = url;
    bool first = true;
    for (;;) {
      Response r = perform(current, first);
      if (r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 || r.status == 308) {
        std::string code = std::to_string(r.status);
        if (r.redirect_url.empty())
          throw ExchangeFailure(Estado::servico_falhou, "redirect " + code + " without a target");
        auto target = parse_url(r.redirect_url);
        if (!target) throw ExchangeFailure(Estado::servico_falhou, "redirect " + code + " to an unreadable target");
        if (target->first.scheme != "https" || target->first != origin->first)
          throw ExchangeFailure(Estado::servico_falhou, "redirect " + code + " to another origin refused");
        auto [it, is_new] = times_targeted.try_emplace(target->second, 0);
        if (it->second >= kMaxRedirectsToOneTarget)
          throw ExchangeFailure(Estado::servico_falhou,
                                "redirect " + code + " to a target already redirected to 4 times");
        if (times_targeted.size() - (is_new ? 1 : 0) >= kMaxDistinctTargets)
          throw ExchangeFailure(Estado::servico_falhou, "redirect " + code + " after 10 different targets");
        ++it->second;
        current = target->second;
        first = false;
        continue;
      }
      if (r.status < 200 || r.status > 299)
        throw ExchangeFailure(estado_for_status(r.status), "HTTP status " + std::to_string(r.status));
      return std::move(r.body);
    }
  }

 private:
  Response perform(const std::string& url, bool with_content_type) {
    CURL* h = easy_.get();
    CurlList headers(curl_slist_append(nullptr, key_header_.c_str()));
    if (!headers) throw ExchangeFailure(Estado::servico_falhou, "out of memory");
    if (with_content_type) {
      curl_slist* more = curl_slist_append(headers.get(), "Content-Type: application/json");
      if (!more) throw ExchangeFailure(Estado::servico_falhou, "out of memory");
    }
    // What is left of the exchange's deadline bounds this request whole.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) throw deadline_passed();
    set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    set(h, CURLOPT_URL, url.c_str());
    set(h, CURLOPT_HTTPHEADER, headers.get());
    transfer_.body.clear();
    transfer_.connected = false;
    transfer_.stalled = false;
    transfer_.too_large = false;
    transfer_.out_of_memory = false;
    transfer_.last_activity = Clock::now();
    error_[0] = '\0';

    CURLcode rc = curl_easy_perform(h);
    set(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    if (rc != CURLE_OK) {
      if (rc == CURLE_ABORTED_BY_CALLBACK && transfer_.stalled)
        throw ExchangeFailure(Estado::tempo_esgotado, "no data for " + std::to_string(config_.timeout_ms) + " ms");
      // After the connection is up, or when the deadline came before the
      // connect time-out would, a time-out is the deadline's.
      if (rc == CURLE_OPERATION_TIMEDOUT && (transfer_.connected || left <= config_.timeout_ms))
        throw deadline_passed();
      // Whatever else it holds, no page of posts is that large.
      if (transfer_.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        throw ExchangeFailure(Estado::resposta_invalida,
                              "the response is larger than " + std::to_string(config_.max_body_bytes) + " bytes");
      }
      if (transfer_.out_of_memory)
        throw ExchangeFailure(Estado::resposta_invalida, "the response does not fit in memory");
      std::string what = curl_easy_strerror(rc);
      if (error_[0] != '\0') what += std::string(": ") + error_;
      throw ExchangeFailure(estado_for_curl(rc), what);
    }
    Response r;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
      r.redirect_url = location;
    r.body = std::move(transfer_.body);
    return r;
  }

  ExchangeFailure deadline_passed() const {
    return ExchangeFailure(Estado::tempo_esgotado,
                           "the exchange took longer than " + std::to_string(config_.deadline_ms) + " ms");
  }

  const RequestConfig& config_;
  Clock::time_point deadline_;
  std::string key_header_;
  CurlEasy easy_;
  Transfer transfer_;
  char error_[CURL_ERROR_SIZE] = {};
};

// The HTTPS client's messages never hold our headers, but may hold text of
// ours that a key could also be part of (the address). A short key is a
// piece of ordinary words, and blanking it would garble the line.
constexpr std::size_t kShortestRedactedKey = 8;

std::string redact(std::string description, std::string_view key) {
  if (key.size() < kShortestRedactedKey) return description;
  for (std::size_t at = description.find(key); at != std::string::npos; at = description.find(key, at + 3))
    description.replace(at, key.size(), "***");
  return description;
}

void write_failure_line(const RequestConfig& config, std::string_view description) {
  std::string line;
  line.append(kServiceTag).append(" ").append(kFailurePrefix).append(description);
  config.host->log(line);
}

}  // namespace

void RequestHost::log(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  // One write per line keeps the lines of concurrent requests from mixing.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::string RequestHost::system_proxy(const std::string&) { return {}; }

CardsText requisitar_scraper_tech_text(const RequestConfig& config, const json::Value& termo,
                                       const json::Value& cursor_id, const json::Value& eh_pesquisa,
                                       FetchStatus* status) {
  auto ended = [status](FetchStatus s) {
    if (status != nullptr) *status = std::move(s);
  };
  if (!termo.is_string()) throw std::invalid_argument("requisitar_scraper_tech: the term must be text");
  if (text::has_lone_surrogate(termo.as_string()))
    throw std::invalid_argument("requisitar_scraper_tech: the term has no UTF-8 form");
  const std::string cleaned = text::clean_term(termo.as_string());
  std::string path = eh_pesquisa.is_empty() ? "/timeline.php?screenname=" : "/search.php?query=";
  path += text::percent_encode(cleaned);
  path += eh_pesquisa.is_empty() ? "&cursor=" : "&search_type=Top&cursor=";
  const CardsText none{"[]", 0};

  if (config.host == nullptr) throw std::logic_error("requisitar_scraper_tech: no host");
  json::Value key;
  try {
    key = config.host->read_key();
  } catch (const platform::CredentialStoreError& e) {
    // Not a failure of the exchange, which never began: like a missing key,
    // no line; only the reason differs.
    ended(fetch_status(Estado::chave_bloqueada, one_line(e.what())));
    return none;
  }
  if (key.is_empty()) {
    ended(fetch_status(Estado::sem_chave));
    return none;
  }

  std::string key_text;
  auto failed = [&](Estado estado, const char* what) {
    const std::string description = redact(one_line(what), key_text);
    write_failure_line(config, description);
    ended(fetch_status(estado, description));
  };
  try {
    if (key.is_string()) {
      key_text = std::string(key.as_string());
    } else if (key.is_integer()) {
      key_text = std::string(key.integer_text());
    } else {
      throw ExchangeFailure(Estado::chave_invalida, "the key is not text");
    }
    path += cursor_for_address(cursor_id);
    Exchange exchange(config, key_header_bytes(key_text));
    std::string body = exchange.run(config.origin + path);
    CardsText cards = body_to_cards(body, cleaned, cursor_id.is_empty());
    ended(fetch_status(cards.count == 0 ? Estado::vazio : Estado::ok, {}, cards.count));
    return cards;
  } catch (const ExchangeFailure& e) {
    failed(e.estado(), e.what());
  } catch (const std::exception& e) {
    failed(Estado::servico_falhou, e.what());
  }
  return none;
}

json::Value requisitar_scraper_tech(const RequestConfig& config, const json::Value& termo,
                                    const json::Value& cursor_id, const json::Value& eh_pesquisa,
                                    FetchStatus* status) {
  return json::parse(requisitar_scraper_tech_text(config, termo, cursor_id, eh_pesquisa, status).text);
}

}  // namespace feed
