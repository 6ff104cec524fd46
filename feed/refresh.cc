#include "feed/refresh.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "json/writer.h"

namespace feed {

namespace {

constexpr std::string_view kReportTag = "[REFRESH]";
// A column id is the page's to choose; a huge one must not flood the log.
constexpr std::size_t kMaxIdInReport = 200;

std::string report_line(const json::Value& id_coluna, std::string_view description) {
  std::string id = json::write(id_coluna);
  if (id.size() > kMaxIdInReport) {
    id.resize(kMaxIdInReport);
    id += "...";
  }
  std::string line;
  line.reserve(kReportTag.size() + id.size() + description.size() + 40);
  line += kReportTag;
  line += " worker for column ";
  line += id;
  line += " ended: ";
  // One report is one line, whatever the failure's text holds.
  for (char c : description) {
    auto u = static_cast<unsigned char>(c);
    line += (u < 0x20 || u == 0x7f) ? ' ' : c;
  }
  return line;
}

void report(const RefreshDeps& deps, const json::Value& id_coluna, std::string_view description) noexcept {
  try {
    std::string line = report_line(id_coluna, description);
    if (deps.report) {
      deps.report(line);
      return;
    }
    line += '\n';
    // One write per line keeps reports of concurrent workers from mixing.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Nothing is left to tell anyone; the worker just ends.
  }
}

}  // namespace

std::string PageCall::script() const {
  std::string out;
  out.reserve(2 * function.size() + argument.size() + 40);
  if (if_defined) out += "if (typeof " + function + " === \"function\") ";
  out += function;
  out += '(';
  out += argument;
  out += ')';
  return out;
}

PageCall push_call(const json::Value& id_coluna, const json::Value& username, std::string_view tweets_text,
                   bool append) {
  constexpr std::string_view kOpen = "{\"id_coluna\": ";
  constexpr std::string_view kUsername = ", \"username\": ";
  constexpr std::string_view kTweets = ", \"tweets\": ";
  constexpr std::string_view kAppendTrue = ", \"append\": true}";
  constexpr std::string_view kAppendFalse = ", \"append\": false}";
  PageCall call{"renderizarFeedPerfil", {}, false};
  std::string& text = call.argument;
  text.reserve(kOpen.size() + kUsername.size() + kTweets.size() + kAppendFalse.size() + tweets_text.size() + 64);
  text += kOpen;
  json::write_to(id_coluna, text);
  text += kUsername;
  json::write_to(username, text);
  text += kTweets;
  text += tweets_text;
  text += append ? kAppendTrue : kAppendFalse;
  return call;
}

std::string push_script(const json::Value& id_coluna, const json::Value& username,
                        std::string_view tweets_text, bool append) {
  return push_call(id_coluna, username, tweets_text, append).script();
}

// A page of an older make has no renderizarEstadoColuna; the guard keeps that
// from being an error in the page.
PageCall status_call(const json::Value& id_coluna, const FetchStatus& status) {
  PageCall call{"renderizarEstadoColuna", "{\"id_coluna\": ", true};
  std::string& text = call.argument;
  json::write_to(id_coluna, text);
  text += ", \"estado\": ";
  json::write_string_to(estado_name(status.estado), text);
  text += ", \"detalhe\": ";
  json::write_string_to(status.detalhe, text);
  text += "}";
  return call;
}

std::string status_script(const json::Value& id_coluna, const FetchStatus& status) {
  return status_call(id_coluna, status).script();
}

void run_refresh(const RefreshDeps& deps, bool search, const json::Value& termo,
                 const json::Value& id_coluna, const json::Value& cursor_id) noexcept {
  try {
    // The cache and the push carry the very same text.
    FetchStatus status;
    const CardsText cards = deps.fetch(termo, cursor_id, search, status);
    const bool first_page = cursor_id.is_empty();
    if (first_page && cards.count != 0) deps.write_cache(id_coluna, cards.text);
    if (!deps.push) return;
    deps.push(push_call(id_coluna, termo, cards.text, !first_page));
    deps.push(status_call(id_coluna, status));
  } catch (const std::exception& e) {
    report(deps, id_coluna, e.what());
  } catch (...) {
    report(deps, id_coluna, "unknown failure");
  }
}

void start_refresh(const RefreshDeps& deps, bool search, json::Value termo, json::Value id_coluna,
                   json::Value cursor_id) {
  try {
    std::thread worker([&deps, search, termo = std::move(termo), id_coluna = std::move(id_coluna),
                        cursor_id = std::move(cursor_id)] {
      run_refresh(deps, search, termo, id_coluna, cursor_id);
    });
    worker.detach();
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("could not start the refresh worker: ") + e.what());
  }
}

}  // namespace feed
