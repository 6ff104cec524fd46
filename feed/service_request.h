// One page of posts from the scraping service, as cards.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace feed {

inline constexpr std::string_view origem_scraper = "https://api.scraper.tech";
inline constexpr std::string_view kServiceTag = "[SCRAPER TECH]";

struct RequestConfig {
  // Production values unless a test sets them.
  std::string origin{origem_scraper};
  std::string ca_file;                  // empty: the system's trust store
  long timeout_ms = 30000;
  // Reads the key (a string or null); may throw, which fails the operation.
  std::function<json::Value()> read_key;
  // Writes one log line (without its line feed) to standard output and
  // flushes. Tests capture it.
  std::function<void(std::string_view line)> log;
};

// requisitar_scraper_tech(termo, cursor_id, eh_pesquisa): an array of cards.
// Throws std::invalid_argument when termo is not text or has no UTF-8 form,
// and whatever read_key throws; every failure of the exchange itself is
// logged as one line and gives an empty array.
json::Value requisitar_scraper_tech(const RequestConfig& config, const json::Value& termo,
                                    const json::Value& cursor_id, const json::Value& eh_pesquisa);

}  // namespace feed
