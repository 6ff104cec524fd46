// quorvel-json: reads one JSON document from standard input and writes it
// as ASCII JSON text on standard output (no line break is added).
//   exit 0: written; exit 1: the document was refused (one line on standard
//   error says why); exit 2: usage error (arguments given) or an I/O failure.
#include <cstdio>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s < document.json\n", argv[0]);
    return 2;
  }
  std::string input;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) input.append(buf, n);
  if (std::ferror(stdin)) {
    std::fprintf(stderr, "%s: can't read standard input\n", argv[0]);
    return 2;
  }
  std::string out;
  try {
    json::write_to(json::parse(input), out);
  } catch (const json::ParseError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s: can't write standard output\n", argv[0]);
    return 2;
  }
  return 0;
}
