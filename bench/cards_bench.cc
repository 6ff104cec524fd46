// Response body -> ASCII JSON text of its cards, on a 100-post page and on a
// 6 MB body. Besides time, reports the peak of heap bytes in use
// during one conversion relative to the body's size ("peak_heap_x_body"),
// the body itself not counted.
//
// glibc hands freed memory back to the system between runs and takes it
// again page by page; where page faults are dear (virtual machines) that
// can cost more than the work itself. To see the code's own cost, run with
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=1000000000:glibc.malloc.mmap_threshold=1000000000
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "feed/body.h"

namespace {

// Heap accounting, on only while one conversion is measured (the timed
// loops run without it). Single-threaded.
bool counting = false;
std::int64_t heap_in_use = 0;
std::int64_t heap_peak = 0;

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (counting) {
    heap_in_use += static_cast<std::int64_t>(malloc_usable_size(p));
    if (heap_in_use > heap_peak) heap_peak = heap_in_use;
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  if (counting) heap_in_use -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// As the refresh worker does it: the cards' text straight from the body.
std::string to_text(const std::string& body) { return feed::body_to_cards(body, "ab", true).text; }

// Peak heap bytes in use while f runs, relative to the body's size.
template <class F>
double peak_heap_ratio(const std::string& body, F f) {
  heap_in_use = heap_peak = 0;
  counting = true;
  f();
  counting = false;
  return static_cast<double>(heap_peak) / static_cast<double>(body.size());
}

template <class F>
void convert(benchmark::State& state, const std::string& body, F to_text) {
  std::size_t out_size = 0;
  double peak_ratio = peak_heap_ratio(body, [&] { out_size = to_text(body).size(); });
  for (auto _ : state) benchmark::DoNotOptimize(to_text(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["text_bytes"] = static_cast<double>(out_size);
  state.counters["peak_heap_x_body"] = peak_ratio;
}

void BM_Page100Posts(benchmark::State& state) {
  static const std::string body = read_file(QUORVEL_TESTDATA_DIR "/timeline_twitter.json");
  convert(state, body, to_text);
}
BENCHMARK(BM_Page100Posts)->Unit(benchmark::kMicrosecond);

void BM_Body6MB(benchmark::State& state) {
  static const std::string body = read_file(CARDS_BIG_BODY);
  convert(state, body, to_text);
}
BENCHMARK(BM_Body6MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
