/*
 * Carries out a column's refresh on a worker and builds the calls that tell the page about it.
 * start_refresh hands the job to the host, whose default start_worker runs run_refresh on a new
 * thread; that in turn calls the same host to fetch, save, push and report. Calls are put together
 * as JSON text around the cards' text, which is never parsed here. A worker that can't start is
 * the caller's error, while a failure inside it ends as a log line.
 */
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
    // json::write gives ASCII, so a cut at any byte splits no character. An id of 250 bytes ends
    // up as 203, dots included.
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
    // Where char is signed, bytes from 0x80 up are negative; compared without the cast they would
    // count as below 0x20 and UTF-8 text would be blanked.
    auto u = static_cast<unsigned char>(c);
    line += (u < 0x20 || u == 0x7f) ? ' ' : c;
  }
  return line;
}

// Runs inside the handlers of run_refresh, which is noexcept: an exception leaving here, even from
// building the line, would end the whole process.
void report(RefreshHost& host, const json::Value& id_coluna, std::string_view description) noexcept {
  try {
    host.report(report_line(id_coluna, description));
  } catch (...) {
    // Nothing is left to tell anyone; the worker just ends.
  }
}

}  // namespace

std::string PageCall::script() const {
  std::string out;
  out.reserve(2 * function.size() + argument.size() + 40);
  // typeof gives "undefined" for a name that was never declared, where using the name directly
  // would throw.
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
  // Goes in unchecked, so it must be one complete JSON value; with no cards that is "[]", since an
  // empty text would break the object.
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

void RefreshHost::report(std::string_view line) {
  std::string out(line);
  out += '\n';
  // One write per line keeps reports of concurrent workers from mixing.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void RefreshHost::start_worker(RefreshJob job) {
  // The thread owns its copy of the job, so the caller's may go at once; the host is held by bare
  // pointer.
  std::thread([this, job = std::move(job)] { run_refresh(*this, job); }).detach();
}

void run_refresh(RefreshHost& host, const RefreshJob& job) noexcept {
  try {
    // The cache and the push carry the very same text.
    FetchStatus status;
    const CardsText cards = host.fetch(job.termo, job.cursor_id, job.search, status);
    const bool first_page = job.cursor_id.is_empty();
    // An empty result leaves the saved copy as it was. This comes before the pushes, so when
    // saving throws, the page receives neither call.
    if (first_page && cards.count != 0) host.keep_first_page(job.id_coluna, cards.text);
    // Without a cursor append is false; with a cursor such as "abc" it is true, and nothing is
    // saved.
    host.push(push_call(job.id_coluna, job.termo, cards.text, !first_page));
    host.push(status_call(job.id_coluna, status));
  } catch (const std::exception& e) {
    report(host, job.id_coluna, e.what());
  } catch (...) {
    report(host, job.id_coluna, "unknown failure");
  }
}

void start_refresh(RefreshHost& host, RefreshJob job) {
  try {
    host.start_worker(std::move(job));
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("could not start the refresh worker: ") + e.what());
  }
}

}  // namespace feed
