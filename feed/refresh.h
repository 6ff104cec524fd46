// Background refresh of one column: fetch, cache the first page, push. The
// worker has no caller to tell of a failure: it reports it as one line
// (unlike the rest of feed/, which throws).
#pragma once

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

// One column's refresh, as the page asked for it.
struct RefreshJob {
  bool search = false;
  json::Value termo;
  json::Value id_coluna;
  json::Value cursor_id;
};

// What a refresh worker needs from the program around it: implemented once
// by the program (app::Api), by doubles in tests. Workers call it from their
// own threads, several at once. It must outlive every worker (the program's
// lives until the process ends).
class RefreshHost {
 public:
  virtual ~RefreshHost() = default;
  // requisitar_scraper_tech_text with the term, cursor and kind: the cards'
  // text and count; sets status to what the fetch came to.
  virtual CardsText fetch(const json::Value& termo, const json::Value& cursor, bool search,
                          FetchStatus& status) = 0;
  // Keeps the text of a column's first page as its saved copy
  // (atualizar_cache_coluna_texto).
  virtual void keep_first_page(const json::Value& id_coluna, const std::string& text) = 0;
  // Makes the call in the page, or drops it when there is no page.
  virtual void push(PageCall call) = 0;
  // Runs run_refresh(*this, job) elsewhere and returns at once. Throws when
  // it can't. By default on a detached thread of its own.
  virtual void start_worker(RefreshJob job);
  // Writes one failure report line (without its line feed). By default to
  // standard error, in one write.
  virtual void report(std::string_view line);
};

// Starts one worker through the host. Throws std::runtime_error when it
// can't be started.
void start_refresh(RefreshHost& host, RefreshJob job);

// The worker's whole body, on the calling thread: fetch; when the cursor is
// empty and cards came back (a count above 0), keep their text as the
// column's first page; push the call made by push_call with that same text,
// then the one made by status_call with what the fetch came to. A failure
// of the fetch, the cache write or a push ends it with one report line;
// nothing escapes.
void run_refresh(RefreshHost& host, const RefreshJob& job) noexcept;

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
