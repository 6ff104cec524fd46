// The local HTTPS stand-in for the scraping service (tests/service/stand_in.py),
// started once per test process and stopped when the process ends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feed/service_request.h"

namespace request_test {

// One request that a listener received.
struct Seen {
  std::string listener;   // "main", "other", "plain", "proxy", ...
  std::string method;     // "END": a streamed answer ended
  std::string target;     // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;   // names in lower case
  long sent;              // END: the body bytes that went out; else -1

  // The first header of that name (case-insensitive), as UTF-8.
  std::optional<std::string> header(std::string_view name) const;
};

class LocalService {
 public:
  // Starts the server on first use; fails the test (and aborts) if it can't.
  static LocalService& get();

  int port(const std::string& listener) const;
  std::string origin(const std::string& listener) const;
  const std::string& ca_file() const { return ca_file_; }
  // A hashed directory holding the test CA alone.
  const std::string& ca_dir() const { return ca_dir_; }

  // Every request recorded since the previous call.
  std::vector<Seen> take_seen();

  // A hashed trust store made of the system's certificates and the test CA,
  // in a folder `name` of the build tree: what the program finds at run
  // time, with the local service trusted. Made anew on each call.
  std::string system_store_with_ca(const std::string& name) const;

 private:
  LocalService();
  std::string dir_, ca_file_, ca_dir_, seen_file_;
  std::vector<std::pair<std::string, int>> ports_;
  long seen_offset_ = 0;
};

inline constexpr std::string_view kKey = "k3y-S3cret-0123456789";

// What one call of the request gave.
struct Outcome {
  json::Value cards;
  feed::FetchStatus status;
  std::vector<std::string> lines;
  std::vector<Seen> seen;
  int key_reads = 0;
};

// A request host made of functions: key gives the key (empty: read_key
// throws), lines takes log lines (empty: standard output), proxy answers
// system_proxy (empty: none).
struct FunctionHost : feed::RequestHost {
  std::function<json::Value()> key;
  std::function<void(std::string_view)> lines;
  std::function<std::string(const std::string&)> proxy;

  json::Value read_key() override;
  void log(std::string_view line) override;
  std::string system_proxy(const std::string& url) override;
};

// A config aimed at listener, with the test CA, the key above (or key) and
// a log that collects lines.
feed::RequestConfig config_for(const std::string& listener, long timeout_ms = 3000);

// Runs one request with config, through a copy of its host (a FunctionHost,
// or none) whose log is replaced and whose key is replaced unless key is
// nullopt.
Outcome run(feed::RequestConfig config, const json::Value& termo, const json::Value& cursor = "",
            bool search = false, std::optional<json::Value> key = json::Value(std::string(kKey)));

}  // namespace request_test
