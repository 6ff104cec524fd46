// From the service's response body to the script pushed into the page: read
// the body, make the cards, write their text once (the cache text) and splice
// it into the push script. The network and the page are not included.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "feed/body.h"
#include "feed/refresh.h"
#include "json/writer.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The 100-post page, its posts repeated `times` times in one timeline.
std::string timeline_body(int times) {
  std::string page = read_file(QUORVEL_TESTDATA_DIR "/timeline_twitter.json");
  if (times == 1) return page;
  std::size_t open = page.find('[');
  std::size_t close = page.rfind(']');
  std::string posts = page.substr(open + 1, close - open - 1);
  std::string body = page.substr(0, open + 1);
  for (int i = 0; i < times; ++i) {
    if (i > 0) body += ", ";
    body += posts;
  }
  body += page.substr(close);
  return body;
}

void body_to_push(benchmark::State& state, int times) {
  const std::string body = timeline_body(times);
  const json::Value id("c1");
  const json::Value username("@exemplo");
  std::size_t script_size = 0;
  for (auto _ : state) {
    feed::CardsText result = feed::body_to_cards(body, "exemplo", true);
    std::string script = feed::push_script(id, username, result.text, false);
    script_size = script.size();
    benchmark::DoNotOptimize(script.data());
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["script_bytes"] = static_cast<double>(script_size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}

void BM_BodyToPushScript_100Posts(benchmark::State& state) { body_to_push(state, 1); }
void BM_BodyToPushScript_6MB(benchmark::State& state) { body_to_push(state, 100); }

}  // namespace

BENCHMARK(BM_BodyToPushScript_100Posts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BodyToPushScript_6MB)->Unit(benchmark::kMillisecond);
