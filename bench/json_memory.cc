// Peak heap use of reading a document, relative to its size. Counts every
// allocation through the global operator new.
//   json_memory            the posts of timeline_twitter.json repeated to
//                          about 6 MB, then the three benchmark documents
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "json/reader.h"

namespace {

std::size_t current = 0;
std::size_t peak = 0;

std::string read_file(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_TESTDATA_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void measure(const char* label, const std::string& bytes) {
  std::size_t before = current;
  peak = current;
  {
    json::Value v = json::parse(bytes);
    std::size_t held = current - before;
    std::printf("%-20s %9zu bytes: the value holds %4.2fx, reading peaked at %4.2fx its size (%4.2fx with the input)\n",
                label, bytes.size(), static_cast<double>(held) / static_cast<double>(bytes.size()),
                static_cast<double>(peak - before) / static_cast<double>(bytes.size()),
                static_cast<double>(peak - before + bytes.size()) / static_cast<double>(bytes.size()));
  }
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  current += malloc_usable_size(p);
  if (current > peak) peak = current;
  return p;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  current -= malloc_usable_size(p);
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

int main() {
  // The posts of timeline_twitter.json, 100 times over, as compact UTF-8.
  std::string one = read_file("timeline_twitter.json");
  std::string posts = one.substr(one.find('[') + 1);
  posts.erase(posts.rfind(']'));
  std::string timeline = "{\"timeline\":[";
  for (int i = 0; i < 100; ++i) timeline += (i ? "," : "") + posts;
  timeline += "]}";
  measure("timeline x100", timeline);
  for (const char* name : {"twitter.json", "citm_catalog.json", "canada.json"}) measure(name, read_file(name));
  return 0;
}
