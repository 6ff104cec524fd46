// quorvel-cards [--term T] [--cursor C]
//
// Reads a response body of the scraping service from standard input and
// writes the cards it gives, as ASCII JSON text, to standard output (exit 0).
// Where the request would log a failure, writes the reason to standard error
// instead (exit 1). Usage errors exit 2.
#include <iostream>
#include <string>
#include <string_view>

#include "feed/body.h"
#include "feed/outcome.h"
#include "json/reader.h"
#include "text/text.h"
#include "tools/stdio.h"

namespace {

constexpr std::string_view kUsage =
    "usage: quorvel-cards [--term T] [--cursor C] < body.json\n"
    "  T: the profile name or search term as the page gives it (\"@\" and outer blanks are dropped)\n"
    "  C: the page's cursor; empty (the default) asks for the first page, pinned post first\n";

int usage_error(std::string_view message) {
  std::cerr << "quorvel-cards: " << message << '\n' << kUsage;
  return 2;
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

  tools::Input body;
  if (!body.open()) {
    std::cerr << "quorvel-cards: can't read standard input\n";
    return 1;
  }
  // The cards' text is made as the refresh worker makes it, and written as
  // it is made.
  bool written = true;
  try {
    feed::body_to_cards(body.bytes(), text::clean_term(term), cursor.empty(),
                        [&](std::string_view piece) { written = written && tools::write_all(piece); });
  } catch (const feed::ExchangeFailure& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return written && tools::write_all("\n") ? 0 : 1;
}
