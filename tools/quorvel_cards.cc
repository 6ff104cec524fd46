// quorvel-cards [--term T] [--cursor C]
//
// Reads a response body of the scraping service from standard input and
// writes the cards it gives, as ASCII JSON text, to standard output (exit 0).
// Where the request would log a failure, writes the reason to standard error
// instead (exit 1). Usage errors exit 2.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "feed/body.h"
#include "json/reader.h"
#include "json/writer.h"
#include "text/text.h"

namespace {

constexpr std::string_view kUsage =
    "usage: quorvel-cards [--term T] [--cursor C] < body.json\n"
    "  T: the profile name or search term as the page gives it (\"@\" and outer blanks are dropped)\n"
    "  C: the page's cursor; empty (the default) asks for the first page, pinned post first\n";

int usage_error(std::string_view message) {
  std::cerr << "quorvel-cards: " << message << '\n' << kUsage;
  return 2;
}

bool read_all(std::FILE* in, std::string& out) {
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) out.append(buffer, n);
  return std::ferror(in) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string term;
  std::string cursor;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg != "--term" && arg != "--cursor") return usage_error("unknown argument " + std::string(arg));
    if (i + 1 >= argc) return usage_error(std::string(arg) + " needs a value");
    (arg == "--term" ? term : cursor) = argv[++i];
  }
  if (!json::is_utf8(term)) return usage_error("the term is not UTF-8 text");

  std::string body;
  if (!read_all(stdin, body)) {
    std::cerr << "quorvel-cards: can't read standard input\n";
    return 1;
  }
  feed::BodyResult result = feed::body_to_cards(body, text::clean_term(term), cursor.empty());
  if (!result.ok) {
    std::cerr << result.reason << '\n';
    return 1;
  }
  std::string out = json::write(result.cards);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
