/*
 * Runs one Python HTTPS server as a child process for the whole test process and sends feed
 * requests to it. The first use starts the child, which answers on its standard output with a JSON
 * line giving its CA, its log file and its listeners' ports. A config from config_for aims at one
 * of those ports; run then drains the request log, swaps in a host that records log lines, makes
 * the call and reads the log again. The log offset belongs to the single shared service, so a
 * request handed out once is not handed out again.
 */
#include "tests/request/local_service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "json/reader.h"

extern char** environ;

namespace request_test {
namespace {

// Being noreturn lets port() end on this call without a return value.
[[noreturn]] void die(const std::string& why) {
  std::cerr << "local service: " << why << std::endl;
  std::abort();
}

// Folds only A to Z, so the result doesn't depend on the locale and UTF-8 bytes pass unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<std::string> Seen::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return std::nullopt;
}

LocalService& LocalService::get() {
  // Never deleted, so this end of the child's input pipe stays open until the system closes it at
  // exit.
  static LocalService* service = new LocalService();   // lives until exit
  return *service;
}

// The stand-in runs until its standard input closes, which happens when this
// process ends, however it ends.
LocalService::LocalService() {
  // Cleared before the spawn, so the child's environment lacks them too.
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(v);
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char dir_template[] = "/tmp/quorvel-request-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) die("mkdtemp failed");
  dir_ = dir_template;

  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) die("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // If the child kept the write end of its own input, it would never see end of file when this
  // process ends.
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/service/stand_in.py";
  std::string log = dir_ + "/seen.jsonl";
  // Certificates are made once per build tree and reused: openssl is most of
  // the stand-in's start-up time.
  std::string certs = std::string(QUORVEL_BINARY_DIR) + "/tests/service-certs";
  const char* argv[] = {"python3", "-I", "-S", script.c_str(), "serve", "--certs", certs.c_str(), "--log",
                        log.c_str(), "--stdin", "--remove", dir_.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0)
    die("could not start python3");
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  // With this copy closed, the getline below gets end of file instead of blocking if the child
  // dies before it answers.
  close(from_child[1]);
  // to_child[1] stays open (and is inherited by nothing else: close-on-exec).
  fcntl(to_child[1], F_SETFD, FD_CLOEXEC);

  FILE* out = fdopen(from_child[0], "r");
  char* line = nullptr;
  size_t cap = 0;
  // This read is also the wait for start-up: nothing goes on until the child has printed its line.
  if (out == nullptr || getline(&line, &cap, out) <= 0) die("the stand-in did not start");
  json::Value info = json::parse(line);
  std::free(line);
  std::fclose(out);
  ca_file_ = std::string(info.as_object().find("ca")->as_string());
  ca_dir_ = std::string(info.as_object().find("ca_dir")->as_string());
  seen_file_ = std::string(info.as_object().find("log")->as_string());
  for (const auto& [name, port] : info.as_object().find("ports")->as_object())
    ports_.emplace_back(name, static_cast<int>(*port.as_int64()));
}

int LocalService::port(const std::string& listener) const {
  for (const auto& [name, port] : ports_)
    if (name == listener) return port;
  die("no listener " + listener);
}

std::string LocalService::origin(const std::string& listener) const {
  return "https://127.0.0.1:" + std::to_string(port(listener));
}

std::vector<Seen> LocalService::take_seen() {
  std::ifstream in(seen_file_, std::ios::binary);
  in.seekg(seen_offset_);
  std::vector<Seen> out;
  std::string line;
  while (std::getline(in, line)) {
    // Counted by hand because tellg gives -1 once getline has run into the end of the file. The 1
    // is the newline getline drops: a 120-byte line moves the offset by 121.
    seen_offset_ += static_cast<long>(line.size()) + 1;
    json::Value v = json::parse(line);
    const json::Object& o = v.as_object();
    Seen s{std::string(o.find("listener")->as_string()), std::string(o.find("method")->as_string()),
           std::string(o.find("target")->as_string()), {}, -1};
    for (const auto& [name, value] : o.find("headers")->as_object())
      s.headers.emplace_back(name, std::string(value.as_string()));
    // Records without this member keep the -1 set above.
    if (const json::Value* sent = o.find("sent")) s.sent = static_cast<long>(*sent->as_int64());
    out.push_back(std::move(s));
  }
  return out;
}

json::Value FunctionHost::read_key() {
  if (!key) throw std::logic_error("no key reader");
  return key();
}

void FunctionHost::log(std::string_view line) {
  if (lines) {
    lines(line);
  } else {
    feed::RequestHost::log(line);
  }
}

std::string FunctionHost::system_proxy(const std::string& url) { return proxy ? proxy(url) : std::string(); }

feed::RequestConfig config_for(const std::string& listener, long timeout_ms) {
  LocalService& service = LocalService::get();
  feed::RequestConfig c;
  c.origin = service.origin(listener);
  c.ca_file = service.ca_file();
  c.timeout_ms = timeout_ms;
  return c;
}

Outcome run(feed::RequestConfig config, const json::Value& termo, const json::Value& cursor, bool search,
            std::optional<json::Value> key) {
  LocalService& service = LocalService::get();
  // Discards what earlier calls left in the log, so that it doesn't show up in o.seen.
  service.take_seen();
  Outcome o;
  std::mutex m;
  FunctionHost host;
  // A null host, or one of another type, gives null here, and the call runs with an otherwise
  // empty FunctionHost.
  if (auto* given = dynamic_cast<FunctionHost*>(config.host)) host = *given;
  config.host = &host;
  // With nullopt the reader copied from the caller's host stays, and key_reads remains 0.
  if (key) host.key = [&] { ++o.key_reads; return *key; };
  host.lines = [&](std::string_view line) {
    std::lock_guard lock(m);
    o.lines.emplace_back(line);
  };
  o.cards = feed::requisitar_scraper_tech(config, termo, cursor, json::Value(search), &o.status);
  o.seen = service.take_seen();
  return o;
}

std::string LocalService::system_store_with_ca(const std::string& name) const {
  namespace fs = std::filesystem;
  fs::path out = fs::path(QUORVEL_BINARY_DIR) / name;
  // copy_file throws when its target exists, so the files of an earlier call have to go first.
  fs::remove_all(out);
  fs::create_directories(out);
  for (const auto& entry : fs::directory_iterator("/etc/ssl/certs"))
    if (entry.path().extension() == ".pem") fs::copy_file(entry.path(), out / entry.path().filename());
  fs::copy_file(ca_file_, out / "zz-test-ca.pem");
  // OpenSSL finds a CA in a directory by a file name made from a hash, so the copies can't be
  // looked up until rehash has added those links.
  std::string cmd = "openssl rehash " + out.string();
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl rehash failed in " + out.string());
  return out.string();
}

}  // namespace request_test
