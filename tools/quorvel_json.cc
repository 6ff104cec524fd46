// quorvel-json: reads one JSON document from standard input and writes it
// as ASCII JSON text on standard output (no line break is added).
//   exit 0: written; exit 1: the document was refused (one line on standard
//   error says why); exit 2: usage error (arguments given) or an I/O failure.
//
// The document is read once, mapped when it is a file, and written as it
// is read through, in blocks, without building its values: its size again
// is about all the memory this takes. Documents nested deeper than that
// path goes are read into values by the reader, which also words refusals.
#include <cstdio>
#include <string>
#include <string_view>

#include "json/lazy.h"
#include "json/reader.h"
#include "json/writer.h"
#include "tools/stdio.h"


int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s < document.json\n", argv[0]);
    return 2;
  }
  tools::Input input;
  if (!input.open()) {
    std::fprintf(stderr, "%s: can't read standard input\n", argv[0]);
    return 2;
  }
  struct WriteFailure {};
  auto out = [](std::string_view text) {
    if (!tools::write_all(text)) throw WriteFailure{};
  };
  try {
    if (!json::rewrite_text(input.bytes(), out)) {
      std::string text;
      json::write_to(json::parse(input.bytes()), text);
      out(text);
    }
  } catch (const json::ParseError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  } catch (const WriteFailure&) {
    std::fprintf(stderr, "%s: can't write standard output\n", argv[0]);
    return 2;
  }
  return 0;
}
