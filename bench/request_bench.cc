// CPU time is this thread's: the exchange runs on it (TLS, reading, parsing,
// cards), while waiting on the server costs wall time only. The difference
// between the tiny and the 100-post exchange is the cost of the page itself.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "feed/body.h"
#include "feed/service_request.h"
#include "json/writer.h"
#include "tests/request/local_service.h"

namespace {

// Carries the members that append_card_text looks up, apart from media and quoted, so a card made
// from it has a null midia_url and no quote block. The text is plain 'x' characters, which need no
// escaping.
json::Value post(int i, std::size_t text_size) {
  json::Object author;
  author.append("screen_name", "sn");
  author.append("name", "Name");
  author.append("avatar", "https://img/a.jpg");
  json::Object p;
  // Written as a string. Post 0 gets "0", which card_parts treats as no id, so its link ends in
  // the term instead of a status path.
  p.append("tweet_id", std::to_string(i));
  p.append("text", std::string(text_size, 'x'));
  p.append("author", std::move(author));
  p.append("created_at", "Mon Jan 01 00:00:00 +0000 2024");
  p.append("replies", 1);
  p.append("retweets", 2);
  p.append("favorites", 3);
  return p;
}

// The object form of a response, with no pinned post, so it yields exactly one card per post.
std::string page_body(int posts, std::size_t text_size) {
  json::Array timeline;
  for (int i = 0; i < posts; ++i) timeline.push_back(post(i, text_size));
  json::Object o;
  o.append("timeline", std::move(timeline));
  return json::write(o);
}

// The system's trust store with the test CA added, as the program finds
// its trust store at run time.
std::string system_store_with_test_ca() {
  // Static, so the store is built on the first call and later benchmarks in the same run reuse it.
  static const std::string dir = request_test::LocalService::get().system_store_with_ca("bench/request-store");
  return dir;
}

// Joins the system's PEM bundle and the test CA into one file, written once per run.
std::string system_bundle_with_test_ca() {
  static const std::string path = [] {
    std::string out = std::string(QUORVEL_BINARY_DIR) + "/bench/request-bundle.pem";
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    for (const std::string& in : {std::string("/etc/ssl/certs/ca-certificates.crt"),
                                  request_test::LocalService::get().ca_file()}) {
      std::ifstream src(in, std::ios::binary);
      // The newline keeps one file's last PEM line from running into the next file's first.
      f << src.rdbuf() << "\n";
    }
    // The stream closes as the lambda returns, so the file is complete before path can be used.
    return out;
  }();
  return path;
}

enum class Trust { kTestCa, kSystemStore, kSystemBundle };

// Setup stays outside the timed loop. With kTestCa the configuration keeps the trust settings
// config_for gave it.
void exchange(benchmark::State& state, const char* term, Trust trust = Trust::kSystemStore) {
  feed::RequestConfig config = request_test::config_for("main");
  if (trust == Trust::kSystemStore) {
    config.ca_file.clear();
    config.ca_dir = system_store_with_test_ca();
  } else if (trust == Trust::kSystemBundle) {
    config.ca_file = system_bundle_with_test_ca();
  }
  request_test::FunctionHost host;
  // The configuration holds only a pointer, so host must outlive the loop.
  config.host = &host;
  host.key = [] { return json::Value(std::string(request_test::kKey)); };
  // A reported line marks the run as an error, so a failed exchange doesn't pass for a fast one.
  host.lines = [&](std::string_view line) { state.SkipWithError(std::string(line).c_str()); };
  std::size_t cards = 0;
  for (auto _ : state) {
    json::Value result = feed::requisitar_scraper_tech(config, term, "", false);
    cards = result.as_array().size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["cards"] = static_cast<double>(cards);
}

void BM_ExchangeTinyBody(benchmark::State& state) { exchange(state, "string"); }
void BM_Exchange100Posts(benchmark::State& state) { exchange(state, "page100"); }
void BM_Exchange100PostsTestCaOnly(benchmark::State& state) { exchange(state, "page100", Trust::kTestCa); }
// What libcurl's default trust setting would cost: the whole PEM bundle read
// in every handshake.
void BM_Exchange100PostsPemBundle(benchmark::State& state) { exchange(state, "page100", Trust::kSystemBundle); }
void BM_Exchange6MB(benchmark::State& state) {
  exchange(state, "big");
  // A nominal 6,291,456 bytes an exchange, not the measured size of the response.
  state.SetBytesProcessed(state.iterations() * 6 * 1024 * 1024);
}

// Times reading and card making alone, with no network or TLS.
void body(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    feed::CardsText r = feed::body_to_cards(bytes, "term", true);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_Body100Posts(benchmark::State& state) { body(state, page_body(100, 140)); }
// The texts alone come to 13000 * 400 = 5,200,000 bytes; the other members add the rest.
void BM_Body6MB(benchmark::State& state) { body(state, page_body(13000, 400)); }

BENCHMARK(BM_ExchangeTinyBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exchange100Posts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exchange100PostsTestCaOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exchange100PostsPemBundle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exchange6MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Body100Posts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Body6MB)->Unit(benchmark::kMillisecond);

}  // namespace

// Stands outside the namespace because it defines main, which must be global.
BENCHMARK_MAIN();
