// The service request against a local HTTPS server with a throwaway CA.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "feed/refresh.h"
#include "feed/service_request.h"
#include "json/writer.h"
#include "platform/credential_store.h"
#include "tests/request/local_service.h"

namespace feed {
// Has to stand in Estado's own namespace, where GoogleTest finds it by argument-dependent lookup.
// Failed comparisons then print the state's name.
void PrintTo(Estado estado, std::ostream* os) { *os << estado_name(estado); }
}  // namespace feed

namespace {

using request_test::config_for;
using request_test::kKey;
using request_test::LocalService;
using request_test::Outcome;
using request_test::run;
using request_test::FunctionHost;

constexpr std::string_view kLinePrefix = "[SCRAPER TECH] Falha no request: ";

// Ids may be text or integers. Integers are compared by their digits, so even one of 4300 digits
// is checked exactly. Every card must have an id, as the pointer is used without a test.
std::vector<std::string> ids(const json::Value& cards) {
  std::vector<std::string> out;
  for (const json::Value& card : cards.as_array()) {
    const json::Value* id = card.as_object().find("id");
    out.emplace_back(id->is_string() ? id->as_string() : id->integer_text());
  }
  return out;
}

// Puts each request in the form of Case::seen, in the order received, so one comparison covers the
// listener, the path and the number of requests.
std::vector<std::string> targets(const Outcome& o) {
  std::vector<std::string> out;
  for (const auto& s : o.seen) out.push_back(s.listener + " " + s.target);
  return out;
}

// What must hold after every exchange: at most one failure line, in the
// fixed form, without the key; the key header seen on the origin only.
void expect_key_stayed_home(const Outcome& o, const std::string& origin_listener = "main") {
  EXPECT_LE(o.lines.size(), 1u);
  for (const std::string& line : o.lines) {
    EXPECT_EQ(line.rfind(kLinePrefix, 0), 0u) << line;
    EXPECT_GT(line.size(), kLinePrefix.size()) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
  }
  EXPECT_EQ(o.status.detalhe.find(kKey), std::string::npos) << o.status.detalhe;
  for (const auto& s : o.seen)
    if (s.header("scraper-key")) {
      // Tests that talk to another listener pass its name as the origin. A proxy is never the
      // origin, so the key header showing up on its CONNECT request fails here.
      EXPECT_EQ(s.listener, origin_listener) << s.target;
    }
  if (!o.cards.is_array()) ADD_FAILURE() << "the result is not an array";
  // A failure line implies an empty result, but not the reverse: a missing key or an answer
  // without posts gives no cards and no line.
  if (!o.lines.empty()) {
    EXPECT_TRUE(o.cards.as_array().empty());
  }
}

using feed::Estado;

// Whether an outcome is a failure of the exchange, which writes its line.
bool has_line(Estado e) { return e != Estado::ok && e != Estado::vazio; }

// One exchange and all it should lead to. seen is the complete list, so a request too many fails a
// case just as a missing one does.
struct Case {
  std::string term;
  json::Value cursor;
  bool search;
  std::vector<std::string> ids;   // cards made
  Estado estado;                  // what the fetch came to; failures write a line
  std::vector<std::string> seen;  // "listener target" of every request received
};

// Runs the exchange twice, once for the cards and once for their text, and requires the same
// status, lines and count from both.
void check(const Case& c) {
  SCOPED_TRACE("term \"" + c.term + "\"");
  Outcome o = run(config_for("main"), c.term, c.cursor, c.search);
  expect_key_stayed_home(o);
  EXPECT_EQ(ids(o.cards), c.ids);
  EXPECT_EQ(o.status.estado, c.estado) << o.status.detalhe;
  EXPECT_EQ(o.lines.size(), has_line(c.estado) ? 1u : 0u) << (o.lines.empty() ? "" : o.lines[0]);
  EXPECT_EQ(targets(o), c.seen);
  // One reading serves the whole operation, also when the case follows redirects.
  EXPECT_EQ(o.key_reads, 1);

  // The same request for the cards' text gives json::write of those cards
  // and their count.
  feed::RequestConfig config = config_for("main");
  // The config holds just a pointer to the host, so the host must stay alive through the request.
  FunctionHost host;
  config.host = &host;
  host.key = [] { return json::Value(std::string(kKey)); };
  std::vector<std::string> lines;
  host.lines = [&](std::string_view line) { lines.emplace_back(line); };
  feed::FetchStatus status;
  feed::CardsText text = feed::requisitar_scraper_tech_text(config, c.term, c.cursor, json::Value(c.search), &status);
  EXPECT_EQ(text.text, json::write(o.cards));
  // The refresh worker goes by this count rather than by the text to tell an empty page, so it
  // must agree with the cards.
  EXPECT_EQ(text.count, o.cards.as_array().size());
  EXPECT_EQ(lines, o.lines);
  EXPECT_EQ(status.estado, o.status.estado);
  EXPECT_EQ(status.detalhe, o.status.detalhe);
}

// Term and cursor are put in as they stand, so callers give them as the server should see them,
// already escaped. Without a cursor the parameter is still there, with nothing after the equals
// sign.
std::string tl(const std::string& term, const std::string& cursor = "") {
  return "main /timeline.php?screenname=" + term + "&cursor=" + cursor;
}

TEST(ServiceRequest, AddressesAndResponseForms) {
  const std::vector<std::string> two = {"1", "2"};
  // Terms lose outer blanks and their @ signs before escaping: "a@b c" is sent as ab%20c. Accents
  // become UTF-8 escapes, while a slash stays as it is. The last two rows sit on either side of a
  // limit: an integer of 4300 digits is accepted, and one of 4301 makes the whole answer invalid.
  Case cases[] = {
      {" @exemplo ", "", false, two, Estado::ok, {tl("exemplo")}},
      {"a@b c", "", true, two, Estado::ok, {"main /search.php?query=ab%20c&search_type=Top&cursor="}},
      {"caf\u00e9/x~_.-", "", false, two, Estado::ok, {tl("caf%C3%A9/x~_.-")}},
      {"array", "", false, {"1", "2", "3"}, Estado::ok, {tl("array")}},
      // The pinned post goes first on a first page only; an integer 0 is an
      // empty cursor but still written.
      {"pinned", "", false, {"9", "1"}, Estado::ok, {tl("pinned")}},
      {"pinned", json::Value(0), false, {"9", "1"}, Estado::ok, {tl("pinned", "0")}},
      {"pinned", "c2", false, {"1"}, Estado::ok, {tl("pinned", "c2")}},
      {"pinned-only", "c2", true, {}, Estado::vazio, {"main /search.php?query=pinned-only&search_type=Top&cursor=c2"}},
      {"string", "", false, {}, Estado::vazio, {tl("string")}},
      {"status-401", "", false, {}, Estado::chave_recusada, {tl("status-401")}},
      {"status-403", "", false, {}, Estado::chave_recusada, {tl("status-403")}},
      {"status-429", "", false, {}, Estado::limite, {tl("status-429")}},
      {"status-500", "", false, {}, Estado::servico_falhou, {tl("status-500")}},
      {"status-204", "", false, {}, Estado::resposta_invalida, {tl("status-204")}},   // a success without a body
      {"status-304", "", false, {}, Estado::servico_falhou, {tl("status-304")}},
      {"badutf8", "", false, {}, Estado::resposta_invalida, {tl("badutf8")}},
      {"bom", "", false, {}, Estado::resposta_invalida, {tl("bom")}},
      {"int4300", "", false, {std::string(4300, '1')}, Estado::ok, {tl("int4300")}},
      {"int4301", "", false, {}, Estado::resposta_invalida, {tl("int4301")}},
  };
  for (const Case& c : cases) check(c);
}

TEST(ServiceRequest, FailureLineNamesTheStatus) {
  Outcome o = run(config_for("main"), "status-401");
  // An assertion that stops the test, since the next line reads the first entry.
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_NE(o.lines[0].find("401"), std::string::npos) << o.lines[0];
}

TEST(ServiceRequest, CursorIsWrittenAsItsTextForm) {
  // The rows show the order of the steps. Trailing whitespace goes first, even U+00A0, which would
  // otherwise be refused as non-ASCII. The rest is then checked for blanks, control characters and
  // non-ASCII text, and last it is cut at the # sign: "a#b" is sent as "a", but "a#b c" is refused
  // although its blank stands after the cut. Nothing is escaped, so & and % go out as they are.
  struct C {
    json::Value cursor;
    const char* written;   // nullptr: refused, nothing sent
  } cases[] = {
      {"a&b=%+c", "a&b=%+c"},
      {"abc \t\u00a0", "abc"},
      {"a#b", "a"},
      {"#", ""},
      {json::Value::integer_from_text("-0"), "0"},
      {json::Value::integer_from_text("123456789012345678901234567890"), "123456789012345678901234567890"},
      {nullptr, "null"},
      {true, "true"},
      {1.5, "1.5"},
      {json::Array{json::Value(1)}, "[1]"},
      {json::Object{}, "{}"},
      {"a b", nullptr},
      {" a", nullptr},
      {"a\x01", nullptr},
      {"a\x7f", nullptr},
      {"\u00e9", nullptr},
      {"a\r\nX-Injected: 1", nullptr},
      {"a#b c", nullptr},
      {json::Array{json::Value(1), json::Value(2)}, nullptr},   // "[1, 2]" holds a blank
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::Value(c.cursor).is_string() ? std::string(c.cursor.as_string()) : "non-string cursor");
    Outcome o = run(config_for("main"), "t", c.cursor);
    expect_key_stayed_home(o);
    if (c.written) {
      // The message is evaluated just when the check fails, that is, when there is a first line to
      // print.
      EXPECT_TRUE(o.lines.empty()) << o.lines[0];
      EXPECT_EQ(targets(o), std::vector<std::string>{tl("t", c.written)});
    } else {
      // A refused cursor counts as a failed exchange: it leaves its line, yet no request reaches
      // the server.
      EXPECT_EQ(o.lines.size(), 1u);
      EXPECT_TRUE(o.seen.empty());
    }
  }
}

TEST(ServiceRequest, KeyAndHeaders) {
  // Null and empty text both mean that no key is saved. Other unusable keys are invalid: those
  // with a line break or NUL, with characters beyond Latin-1, or of a type such as a boolean. An
  // integer is accepted and sent as its digits. The NUL row gives its length, since a plain
  // literal would end at the NUL.
  struct C {
    json::Value key;
    const char* sent;   // the header value the server saw; nullptr: nothing sent
    Estado estado;
  } cases[] = {
      {nullptr, nullptr, Estado::sem_chave},
      {"", nullptr, Estado::sem_chave},
      {std::string(kKey), kKey.data(), Estado::ok},
      {"cl\u00e9\u00ff", "cl\u00e9\u00ff", Estado::ok},   // Latin-1: sent as its bytes
      {json::Value(12345), "12345", Estado::ok},
      {"k\r\nX-Injected: 1", nullptr, Estado::chave_invalida},
      {"k\nx", nullptr, Estado::chave_invalida},
      {"k\rx", nullptr, Estado::chave_invalida},
      {std::string("k\0x", 3), nullptr, Estado::chave_invalida},
      {"\u043a\u043b\u044e\u0447", nullptr, Estado::chave_invalida},
      {"k\u2028", nullptr, Estado::chave_invalida},
      {"\xed\xa0\x80", nullptr, Estado::chave_invalida},   // a lone surrogate
      {true, nullptr, Estado::chave_invalida},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.is_string() ? std::string(c.key.as_string()) : "non-string key");
    Outcome o = run(config_for("main"), "t", "", false, c.key);
    EXPECT_EQ(o.key_reads, 1);
    EXPECT_EQ(o.status.estado, c.estado) << o.status.detalhe;
    // has_line doesn't fit here: a missing key is neither ok nor vazio, and still writes no line.
    // Of the states in this table, just the invalid key does.
    EXPECT_EQ(o.lines.size(), c.estado == Estado::chave_invalida ? 1u : 0u);
    if (!c.sent) {
      EXPECT_TRUE(o.seen.empty());
      EXPECT_TRUE(o.cards.as_array().empty());
      continue;
    }
    ASSERT_EQ(o.seen.size(), 1u);
    EXPECT_EQ(o.seen[0].header("scraper-key"), c.sent);
    EXPECT_EQ(o.seen[0].header("content-type"), "application/json");
    // Without this header the request doesn't invite the server to compress its answer.
    EXPECT_FALSE(o.seen[0].header("accept-encoding"));
    EXPECT_EQ(o.cards.as_array().size(), 2u);
  }
}

// Nothing can be sent without the key, so these need no server.
feed::RequestConfig unreachable_config() {
  // Port 9 on loopback, where nothing is expected to listen. A test that got as far as connecting
  // would be refused at once.
  feed::RequestConfig config;
  config.origin = "https://127.0.0.1:9";
  return config;
}

TEST(ServiceRequest, FailureLineHidesTheKeyButNotShortWords) {
  // Keys of 8 characters or more are replaced in the line, shorter ones are not: hiding the key
  // "e" would tear holes into ordinary words. The 7-character key stays readable in the host name,
  // while the 10-character one turns into *** at both places where it stands.
  struct C {
    std::string key;
    std::string origin;
    std::string expected;   // in the line
  } cases[] = {
      {"e", "https://127.0.0.1:9", "Couldn't connect to server"},
      {"rver", "https://127.0.0.1:9", "Couldn't connect to server"},
      // curl takes *.localhost for loopback itself, and names the host.
      {"1234567", "https://h1234567.localhost:9", "h1234567.localhost"},
      {"k3y-S3cret", "https://k3y-S3cret.k3y-S3cret.localhost:9", "***.***.localhost"},
  };
  for (const C& c : cases) {
    feed::RequestConfig config = unreachable_config();
    config.origin = c.origin;
    config.timeout_ms = 2000;
    Outcome o = run(config, "t", "", false, json::Value(c.key));
    ASSERT_EQ(o.lines.size(), 1u) << c.key;
    EXPECT_NE(o.lines[0].find(c.expected), std::string::npos) << o.lines[0];
    // The same bound of 8 as in the rows above; for shorter keys the expected text itself contains
    // the key or is unchanged by it.
    if (c.key.size() >= 8) {
      EXPECT_EQ(o.lines[0].find(c.key), std::string::npos) << o.lines[0];
    }
  }
}

TEST(ServiceRequest, BadTermFailsBeforeTheKeyIsRead) {
  // Three values that are not text, and a text with an encoded lone surrogate, which is not valid
  // UTF-8.
  for (const json::Value& termo : {json::Value(nullptr), json::Value(5), json::Value(json::Array{}),
                                   json::Value("a\xed\xb0\x80")}) {
    feed::RequestConfig config = unreachable_config();
    int reads = 0;
    FunctionHost host;
    config.host = &host;
    host.key = [&] { ++reads; return json::Value(std::string(kKey)); };
    // A bad term is the caller's mistake, so it arrives as an exception and not as a status with
    // an empty result. The counter then shows that the term is checked before the key is asked
    // for.
    EXPECT_THROW(feed::requisitar_scraper_tech(config, termo, "", false), std::invalid_argument);
    EXPECT_EQ(reads, 0);
  }
}

TEST(ServiceRequest, KeyReaderFailureFailsTheOperation) {
  feed::RequestConfig config = unreachable_config();
  FunctionHost host;
  config.host = &host;
  // A general error from the key reader passes through to the caller, and no line is written. The
  // next test throws CredentialStoreError instead, which becomes a status.
  host.key = []() -> json::Value { throw std::runtime_error("database is locked"); };
  std::vector<std::string> lines;
  host.lines = [&](std::string_view l) { lines.emplace_back(l); };
  EXPECT_THROW(feed::requisitar_scraper_tech(config, "t", "", false), std::runtime_error);
  EXPECT_TRUE(lines.empty());
}

// A credential store that can't give the key is no failure of the
// operation: like a missing key, nothing is sent and no line written.
TEST(ServiceRequest, LockedCredentialStoreIsToldApartFromNoKey) {
  feed::RequestConfig config = config_for("main");
  FunctionHost host;
  config.host = &host;
  host.key = []() -> json::Value { throw platform::CredentialStoreError("the keyring is locked"); };
  // With std::nullopt no key value is handed to run, so the reader set above is the one that
  // answers; its message turns up in the detail below.
  Outcome o = run(config, "t", "", false, std::nullopt);
  EXPECT_TRUE(o.cards.as_array().empty());
  EXPECT_TRUE(o.lines.empty());
  EXPECT_TRUE(o.seen.empty());
  EXPECT_EQ(o.status.estado, Estado::chave_bloqueada);
  // The store's own words must reach the detail, so that a locked store can be told from a key
  // that was never saved.
  EXPECT_NE(o.status.detalhe.find("the keyring is locked"), std::string::npos) << o.status.detalhe;
}

// Nothing listens on a port of the discard service here: the connection,
// straight or through a proxy, is refused.
TEST(ServiceRequest, RefusedConnectionIsNoNetwork) {
  for (bool through_proxy : {false, true}) {
    SCOPED_TRACE(through_proxy ? "proxy" : "direct");
    // The proxy pass uses the running server as its origin, so the refusal can come from nowhere
    // but the proxy.
    feed::RequestConfig config = through_proxy ? config_for("main") : unreachable_config();
    if (through_proxy) {
      ASSERT_EQ(setenv("https_proxy", "http://127.0.0.1:9", 1), 0);
    }
    Outcome o = run(config, "t");
    // The environment belongs to the whole process. The variable is removed right after the run,
    // before any check, so that later requests don't go through the dead proxy.
    unsetenv("https_proxy");
    expect_key_stayed_home(o);
    EXPECT_EQ(o.lines.size(), 1u);
    EXPECT_EQ(o.status.estado, Estado::sem_rede) << o.status.detalhe;
  }
}

TEST(ServiceRequest, Redirects) {
  const std::vector<std::string> two = {"1", "2"};
  for (const char* code : {"301", "302", "303", "307", "308"}) {
    auto term = [&](const char* kind) { return std::string("redir-") + code + "-" + kind; };
    // A redirect that is followed adds its target to the requests seen. For the refused kinds the
    // list ends with the first request, which shows that nothing was sent on.
    std::vector<Case> cases = {
        {term("rel"), "", false, two, Estado::ok, {tl(term("rel")), "main /ok"}},
        {term("abs"), "", false, two, Estado::ok, {tl(term("abs")), "main /ok"}},
        {term("dotted"), "", false, two, Estado::ok, {tl(term("dotted")), "main /ok?x=1"}},
    };
    // Refused: the key must never reach another host, port or scheme.
    for (const char* kind : {"host", "port", "http", "default443", "userinfo", "none", "empty"})
      cases.push_back({term(kind), "", false, {}, Estado::servico_falhou, {tl(term(kind))}});
    for (const Case& c : cases) check(c);

    // The redirected request keeps the key and drops Content-Type.
    Outcome o = run(config_for("main"), term("rel"));
    // Stops the test unless the redirected request arrived, as the checks below read the second
    // entry.
    ASSERT_EQ(o.seen.size(), 2u);
    EXPECT_EQ(o.seen[1].header("scraper-key"), std::string(kKey));
    EXPECT_FALSE(o.seen[1].header("content-type"));
  }
}

TEST(ServiceRequest, RedirectLimits) {
  // An address may be visited four times: the loop ends when /loop would be asked for a fifth
  // time, after 1 + 4 requests. The ping-pong ends the same way after 8 redirects, so it is this
  // limit and not the overall one that stops it.
  std::vector<std::string> loop = {tl("redir-302-loop")};
  for (int i = 0; i < 4; ++i) loop.push_back("main /loop");
  std::vector<std::string> pingpong = {tl("redir-302-pingpong")};
  for (int i = 0; i < 4; ++i) {
    pingpong.push_back("main /ping");
    pingpong.push_back("main /pong");
  }
  // Ten redirects are allowed in all. The chain of 10 gets its answer at /hop/10/10; the chain of
  // 11 is stopped there as well, so /hop/11/11 is never requested.
  std::vector<std::string> hops10 = {tl("redir-302-hops10")}, hops11 = {tl("redir-302-hops11")};
  for (int k = 1; k <= 10; ++k) {
    hops10.push_back("main /hop/" + std::to_string(k) + "/10");
    hops11.push_back("main /hop/" + std::to_string(k) + "/11");
  }
  Case cases[] = {
      {"redir-302-loop", "", false, {}, Estado::servico_falhou, loop},
      {"redir-302-pingpong", "", false, {}, Estado::servico_falhou, pingpong},
      {"redir-302-hops10", "", false, {"1", "2"}, Estado::ok, hops10},
      {"redir-302-hops11", "", false, {}, Estado::servico_falhou, hops11},
  };
  for (const Case& c : cases) check(c);
}

// Uses the steady clock, so a change of the system time can't distort the measured limits.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ServiceRequest, TrustAndTimeOuts) {
  // timeout_ms limits the silence between bytes rather than the whole exchange: in the last row
  // gaps of 150 ms stay under 600 ms, though the answer takes 1.5 s. max_seconds leaves room for a
  // slow machine.
  struct C {
    std::string listener, term;
    long timeout_ms;
    enum { kCaFile, kCaDir, kSystem } trust;
    Estado estado;
    double max_seconds;   // well below what the server would take
  } cases[] = {
      {"wrongname", "t", 3000, C::kCaFile, Estado::certificado, 2.5},
      {"untrusted", "t", 3000, C::kCaFile, Estado::certificado, 2.5},
      {"untrusted", "t", 3000, C::kCaDir, Estado::certificado, 2.5},
      {"main", "t", 3000, C::kSystem, Estado::certificado, 2.5},     // the system's store knows no test CA
      {"main", "t", 3000, C::kCaDir, Estado::ok, 2.5},
      {"slowtls", "t", 400, C::kCaFile, Estado::tempo_esgotado, 2.5},   // handshake held back 3 s
      {"main", "stall", 400, C::kCaFile, Estado::tempo_esgotado, 3.5},  // 10 of 100 bytes, then 5 s silence
      {"main", "slowheaders", 400, C::kCaFile, Estado::tempo_esgotado, 3.5},
      // One byte every 150 ms for 1.5 s: never a stall, and the exchange as a
      // whole is not bounded.
      {"main", "trickle", 600, C::kCaFile, Estado::vazio, 4.5},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.listener + " " + c.term + " trust " + std::to_string(c.trust));
    feed::RequestConfig config = config_for(c.listener, c.timeout_ms);
    // The CA file is cleared for both other kinds of trust, so the directory, or the system's
    // store, has to decide alone.
    if (c.trust != C::kCaFile) config.ca_file.clear();
    if (c.trust == C::kCaDir) config.ca_dir = LocalService::get().ca_dir();
    auto start = std::chrono::steady_clock::now();
    Outcome o = run(config, c.term);
    double took = seconds_since(start);
    // The listener under test is the origin here, so the key may be seen on it and nowhere else.
    expect_key_stayed_home(o, c.listener);
    EXPECT_EQ(o.status.estado, c.estado) << o.status.detalhe;
    EXPECT_EQ(o.lines.size(), has_line(c.estado) ? 1u : 0u) << (o.lines.empty() ? "" : o.lines[0]);
    EXPECT_LT(took, c.max_seconds);
    // When the certificate is refused, the handshake fails before any HTTP is sent, so the server
    // must not have seen a request, let alone the key.
    if (has_line(c.estado) && (c.listener == "wrongname" || c.listener == "untrusted" || c.trust == C::kSystem)) {
      EXPECT_TRUE(o.seen.empty());
    }
  }
}

// Sockets this process holds open.
int open_sockets() {
  // Linux shows each open descriptor as a link, and a socket's link target begins with "socket:".
  // The descriptor that the iteration itself opens is a directory and isn't counted.
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The error code keeps a descriptor that closes during the listing from throwing; its empty
    // link text is just not counted.
    std::error_code error;
    if (std::filesystem::read_symlink(fd.path(), error).string().starts_with("socket:")) ++n;
  }
  return n;
}

TEST(ServiceRequest, EndlessOrHugeAnswersFailWhileTheyCome) {
  // Three ways for an answer not to end in time. min_seconds shows that the drip ran up to its
  // deadline instead of failing early. max_sent stays far below the 100 MB on offer but leaves
  // room for data already in the socket buffers.
  struct C {
    std::string term;
    long deadline_ms;
    std::size_t max_body;
    std::string said;      // in the failure line
    Estado estado;
    double min_seconds, max_seconds;
    long max_sent;         // body bytes the server got out before we left
  } cases[] = {
      // One byte every 0.1 s: never a stall, stopped by the deadline.
      {"drip", 1500, 1 << 20, "took longer than 1500 ms", Estado::tempo_esgotado, 1.4, 3.0, 999},
      // 100 MB of blanks, length not declared: stopped once past the bound.
      {"huge", 60000, 1 << 20, "larger than 1048576 bytes", Estado::resposta_invalida, 0, 3.0, 20'000'000},
      // Its length declared: refused before the body is read.
      {"declared-huge", 60000, 1 << 20, "larger than 1048576 bytes", Estado::resposta_invalida, 0, 3.0, 20'000'000},
  };
  LocalService& service = LocalService::get();
  for (const C& c : cases) {
    SCOPED_TRACE(c.term);
    feed::RequestConfig config = config_for("main", 1000);
    config.deadline_ms = c.deadline_ms;
    config.max_body_bytes = c.max_body;
    // Counted after the service was fetched, so sockets opened for it beforehand are in both
    // counts and a difference comes from the request.
    const int sockets = open_sockets();
    auto start = std::chrono::steady_clock::now();
    Outcome o = run(config, c.term);
    double took = seconds_since(start);
    expect_key_stayed_home(o);
    ASSERT_EQ(o.lines.size(), 1u);
    EXPECT_NE(o.lines[0].find(c.said), std::string::npos) << o.lines[0];
    EXPECT_EQ(o.status.estado, c.estado);
    EXPECT_GE(took, c.min_seconds);
    EXPECT_LT(took, c.max_seconds);
    EXPECT_EQ(open_sockets(), sockets);
    // The server sees the connection go.
    std::optional<long> sent;
    std::vector<request_test::Seen> seen = o.seen;
    // The server's END entry, with the number of body bytes it sent, may come after run has
    // returned. The first pass looks through what run collected, later ones through what arrived
    // since, for up to 60 x 50 ms = 3 s.
    for (int i = 0; i < 60 && !sent; ++i) {
      for (const auto& s : seen)
        if (s.method == "END") sent = s.sent;
      if (sent) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      seen = service.take_seen();
    }
    ASSERT_TRUE(sent);
    EXPECT_LE(*sent, c.max_sent);
  }
}

int threads() {
  int n = 0;
  // Linux lists one directory entry per thread of the process.
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(ServiceRequest, RefreshOfAnEndlessAnswerEndsAtTheDeadline) {
  // The worker's host, over the real request.
  struct Worker : feed::RefreshHost {
    feed::RequestConfig config = config_for("main", 1000);
    FunctionHost requests;
    std::mutex mutex;
    std::condition_variable pushed;
    std::vector<std::string> scripts;

    feed::CardsText fetch(const json::Value& termo, const json::Value& cursor, bool search,
                          feed::FetchStatus& status) override {
      // Failures of the exchange come back as a status with an empty list, not as an exception,
      // which is why the worker goes on to push.
      return feed::requisitar_scraper_tech_text(config, termo, cursor, json::Value(search), &status);
    }
    // The job below has an empty cursor, so it is a first page; with no cards, the cache must
    // still be left alone.
    void keep_first_page(const json::Value&, const std::string&) override { ADD_FAILURE() << "cache written"; }
    void push(feed::PageCall call) override {
      std::string script = call.script();
      std::lock_guard lock(mutex);
      scripts.push_back(std::move(script));
      pushed.notify_all();
    }
  };
  // Freed only once the detached worker is seen to have ended.
  auto* w = new Worker;
  w->config.deadline_ms = 1500;
  w->config.host = &w->requests;
  w->requests.key = [] { return json::Value(std::string(kKey)); };
  w->requests.lines = [](std::string_view) {};
  // Brings the service up before the counts are taken, so its start doesn't look like something
  // the worker left behind.
  LocalService::get();
  const int threads_before = threads(), sockets_before = open_sockets();
  feed::start_refresh(*w, {false, "drip", "c1", ""});
  {
    std::unique_lock lock(w->mutex);
    // Two scripts make a complete run: the feed's push and then the status. Ten seconds is far
    // beyond the deadline of 1500 ms.
    ASSERT_TRUE(w->pushed.wait_for(lock, std::chrono::seconds(10), [w] { return w->scripts.size() == 2; }));
    // Even a failed exchange pushes a list, an empty one; the reason is in the status that
    // follows.
    EXPECT_NE(w->scripts[0].find("\"tweets\": []"), std::string::npos) << w->scripts[0];
    EXPECT_NE(w->scripts[1].find("\"estado\": \"tempo_esgotado\""), std::string::npos) << w->scripts[1];
  }
  // The worker's thread and its connection are gone.
  for (int i = 0; i < 100 && threads() > threads_before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The wait above gives the thread up to 100 x 20 ms = 2 s to finish after its last push, since
  // the pushes arrive before the thread itself is gone.
  EXPECT_EQ(threads(), threads_before);
  EXPECT_EQ(open_sockets(), sockets_before);
  // If the thread count has not come back down, the worker may still be using the host, so it is
  // left allocated.
  if (threads() == threads_before) delete w;
}

TEST(ServiceRequest, UsesTheProxyTheEnvironmentNames) {
  LocalService& service = LocalService::get();
  std::string proxy = "http://127.0.0.1:" + std::to_string(service.port("proxy"));
  // Set after the port is known and removed straight after the run, since each later request in
  // this process would see it too.
  ASSERT_EQ(setenv("https_proxy", proxy.c_str(), 1), 0);
  Outcome o = run(config_for("main"), "t");
  unsetenv("https_proxy");
  expect_key_stayed_home(o);
  EXPECT_TRUE(o.lines.empty());
  EXPECT_EQ(o.cards.as_array().size(), 2u);
  // First the CONNECT that asks the proxy for a tunnel to the origin's host and port, then the
  // request itself, which reaches the main listener through that tunnel.
  ASSERT_EQ(o.seen.size(), 2u);
  EXPECT_EQ(o.seen[0].listener, "proxy");
  EXPECT_EQ(o.seen[0].method, "CONNECT");
  EXPECT_EQ(o.seen[0].target, "127.0.0.1:" + std::to_string(service.port("main")));
  EXPECT_EQ(o.seen[1].listener, "main");
}

TEST(ServiceRequest, AsksTheSystemForAProxyOnlyWhenTheEnvironmentNamesNone) {
  LocalService& service = LocalService::get();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(service.port("proxy"));
  const std::string dead = "http://127.0.0.1:9";
  // The environment wins: in the last row the system's answer would be a dead proxy, but it is
  // never asked for. An empty answer from the system means a direct connection, and a dead proxy
  // is a failure with no second try past it.
  struct C {
    const char* env;        // https_proxy, or nullptr
    std::string system;     // the system's answer
    int asked;
    const char* first;      // listener of the first request; nullptr: none reached
  } cases[] = {
      {nullptr, proxy, 1, "proxy"},
      {nullptr, "", 1, "main"},
      {nullptr, dead, 1, nullptr},
      {"", proxy, 1, "proxy"},   // set but empty names no proxy
      {proxy.c_str(), dead, 0, "proxy"},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / " + c.system);
    if (c.env) setenv("https_proxy", c.env, 1);
    feed::RequestConfig config = config_for("main");
    std::vector<std::string> asked;
    FunctionHost host;
    config.host = &host;
    host.proxy = [&](const std::string& url) { asked.push_back(url); return c.system; };
    // This term leads to a redirect, so two requests are sent, yet the system is asked just once,
    // for the first address.
    Outcome o = run(config, "redir-302-rel");
    unsetenv("https_proxy");
    expect_key_stayed_home(o);
    EXPECT_EQ(static_cast<int>(asked.size()), c.asked);
    if (c.asked) {
      // The system gets the full address with its query, so an answer may depend on more than the
      // host.
      EXPECT_EQ(asked[0], config.origin + "/timeline.php?screenname=redir-302-rel&cursor=");
    }
    if (!c.first) {
      EXPECT_EQ(o.lines.size(), 1u);
      EXPECT_EQ(o.status.estado, Estado::sem_rede);
      EXPECT_TRUE(o.seen.empty());
      // With the proxy dead nothing was received, so the checks on the first request don't apply.
      continue;
    }
    EXPECT_TRUE(o.lines.empty()) << o.lines[0];
    ASSERT_FALSE(o.seen.empty());
    EXPECT_EQ(o.seen[0].listener, c.first);
  }
}

}  // namespace
