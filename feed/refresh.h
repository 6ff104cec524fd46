// Background refresh of one column: fetch, cache the first page, push. The
// worker has no caller to tell of a failure: it reports it as one line
// (unlike the rest of feed/, which throws).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "feed/body.h"
#include "feed/outcome.h"
#include "json/value.h"

namespace feed {

// A call of one of the page's functions with one argument, the value that
// `argument` (ASCII JSON text) denotes. The window passes the text to the
// page as data rather than as script, where it can (see
// platform::WebWindow::call_function).
struct PageCall {
  std::string function;
  std::string argument;
  // Nothing happens when the page has no such function.
  bool if_defined = false;

  // The same call as script text.
  std::string script() const;
};

struct RefreshDeps {
  // requisitar_scraper_tech_text with the term, cursor and kind: the cards'
  // text and count; sets status to what the fetch came to.
  std::function<CardsText(const json::Value& termo, const json::Value& cursor, bool search,
                          FetchStatus& status)>
      fetch;
  // Writes the cache text of a column (atualizar_cache_coluna_texto).
  std::function<void(const json::Value& id_coluna, const std::string& text)> write_cache;
  // Makes the call in the page, or drops it when there is no page. May be
  // empty: nothing is pushed.
  std::function<void(PageCall call)> push;
  // Writes one failure report line (without its line feed). May be empty:
  // the line goes to standard error.
  std::function<void(std::string_view line)> report;
};

// Starts one detached worker. Throws std::runtime_error when no thread can
// be started. deps must outlive every worker (live until the process ends).
void start_refresh(const RefreshDeps& deps, bool search, json::Value termo, json::Value id_coluna,
                   json::Value cursor_id);

// The worker's whole body, on the calling thread: fetch; when the cursor is
// empty and cards came back (a count above 0), write their text as the
// column's cache; push the call made by push_call with that same text,
// then the one made by status_call with what the fetch came to. A failure
// of the fetch, the cache write or a push ends it with one report line;
// nothing escapes.
void run_refresh(const RefreshDeps& deps, bool search, const json::Value& termo,
                 const json::Value& id_coluna, const json::Value& cursor_id) noexcept;

// renderizarFeedPerfil with the PacoteFeed {id_coluna, username, tweets,
// append} as ASCII JSON text, where tweets_text (the ASCII JSON text of the
// cards) is spliced in unchanged. Pure ASCII when tweets_text is.
PageCall push_call(const json::Value& id_coluna, const json::Value& username, std::string_view tweets_text,
                   bool append);
// The same as script text: "renderizarFeedPerfil(" + the PacoteFeed + ")".
std::string push_script(const json::Value& id_coluna, const json::Value& username,
                        std::string_view tweets_text, bool append);

// renderizarEstadoColuna, when the page has one, with {"id_coluna",
// "estado", "detalhe"} as ASCII JSON text. Pure ASCII.
PageCall status_call(const json::Value& id_coluna, const FetchStatus& status);
std::string status_script(const json::Value& id_coluna, const FetchStatus& status);

}  // namespace feed
