// Background refresh of one column: fetch, cache the first page, push.
#pragma once

#include <functional>
#include <string>

#include "json/value.h"

namespace feed {

struct RefreshDeps {
  // requisitar_scraper_tech with the term, cursor and kind.
  std::function<json::Value(const json::Value& termo, const json::Value& cursor, bool search)> fetch;
  // Writes the cache text of a column (atualizar_cache_coluna_texto).
  std::function<void(const json::Value& id_coluna, const std::string& text)> write_cache;
  // Evaluates script in the page, or drops it when there is no page. May be
  // empty: nothing is pushed.
  std::function<void(std::string script)> push;
};

// Starts one detached worker. Throws std::runtime_error when no thread can
// be started. deps must outlive every worker (live until the process ends).
void start_refresh(const RefreshDeps& deps, bool search, json::Value termo, json::Value id_coluna,
                   json::Value cursor_id);

}  // namespace feed
