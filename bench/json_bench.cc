// Reading and writing speed of the JSON core on real documents, next to
// simdjson's DOM parser and RapidJSON on the same bytes.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace {

// Reads each document once and keeps it for the whole run. The returned reference stays valid as
// more are loaded, since std::map doesn't move its elements.
const std::string& document(const std::string& name) {
  static std::map<std::string, std::string> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    std::ifstream in(std::string(QUORVEL_TESTDATA_DIR) + "/" + name, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    // A file that can't be opened also yields no bytes, so this catches missing and empty ones
    // alike.
    if (bytes.empty()) throw std::runtime_error("missing test document " + name);
    it = cache.emplace(name, std::move(bytes)).first;
  }
  return it->second;
}

void read_quorvel(benchmark::State& state, const char* name) {
  const std::string& bytes = document(name);
  for (auto _ : state) {
    // Destroyed at the end of each pass, so the measured time includes freeing the value.
    json::Value v = json::parse(bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void read_simdjson_dom(benchmark::State& state, const char* name) {
  const std::string& bytes = document(name);
  // simdjson may read a little past the end of its input and needs padding there; the padded copy
  // is made before the loop and isn't timed.
  simdjson::padded_string padded(bytes);
  // Kept across passes so that its buffers are reused; doc refers to memory the parser owns.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS) state.SkipWithError("simdjson refused the document");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void read_rapidjson(benchmark::State& state, const char* name) {
  const std::string& bytes = document(name);
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(bytes.data(), bytes.size());
    if (doc.HasParseError()) state.SkipWithError("RapidJSON refused the document");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void write_quorvel(benchmark::State& state, const char* name) {
  json::Value v = json::parse(document(name));
  std::string out;
  for (auto _ : state) {
    // Drops the text but in practice keeps the capacity, so later passes measure writing more than
    // allocation.
    out.clear();
    json::write_to(v, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts bytes written, not the size of the source file, as write_rapidjson does with its own
  // output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void write_rapidjson(benchmark::State& state, const char* name) {
  const std::string& bytes = document(name);
  rapidjson::Document doc;
  doc.Parse(bytes.data(), bytes.size());
  rapidjson::StringBuffer buffer;
  for (auto _ : state) {
    buffer.Clear();
    // A Writer produces one root value unless reset, so each pass makes its own on the shared
    // buffer.
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.GetSize()));
}

// Registers fn for three documents, under names such as read_quorvel/twitter. The last line has no
// semicolon because the place of use supplies it.
#define QUORVEL_JSON_BENCH(fn)                                  \
  BENCHMARK_CAPTURE(fn, twitter, "twitter.json");               \
  BENCHMARK_CAPTURE(fn, citm_catalog, "citm_catalog.json");     \
  BENCHMARK_CAPTURE(fn, canada, "canada.json")

QUORVEL_JSON_BENCH(read_quorvel);
QUORVEL_JSON_BENCH(read_simdjson_dom);
QUORVEL_JSON_BENCH(read_rapidjson);
QUORVEL_JSON_BENCH(write_quorvel);
QUORVEL_JSON_BENCH(write_rapidjson);

}  // namespace

BENCHMARK_MAIN();
