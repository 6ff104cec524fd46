#include "store/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

namespace store::sql {

namespace {

std::string describe(std::string_view context, sqlite3* db, int code) {
  // Shown to the user as it stands: what to do about it matters more than
  // which statement met it.
  if ((code & 0xff) == SQLITE_FULL) return "the disk is full: the database could not be written";
  std::string message = "database: ";
  message += context;
  message += ": ";
  // The connection's message is more precise than the code's generic text
  // ("no such table: colunas" rather than "SQL logic error").
  message += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return message;
}

// Write transactions open in this process.
std::atomic<int> open_writes{0};

}  // namespace

bool Error::busy() const noexcept { return code_ == SQLITE_BUSY; }

Connection::Connection(const std::string& path, int busy_timeout_ms)
    : path_(path), busy_timeout_(std::max(busy_timeout_ms, 0)) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = "database: can't open " + path + ": ";
    message += db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);  // a handle is returned even on failure
    db_ = nullptr;
    throw Error(message, rc & 0xff);
  }
  sqlite3_busy_handler(db_, &Connection::on_busy, this);
}

// The engine's own timed wait counts the sleeps it asked for, not the time
// gone by, which a loaded machine stretches; and a write transaction's waits
// must end at its deadline. This one goes by the clock.
int Connection::on_busy(void* connection, int count) noexcept {
  Connection& db = *static_cast<Connection*>(connection);
  const Clock::time_point now = Clock::now();
  if (count == 0) db.wait_ends_ = db.deadline_ ? *db.deadline_ : now + db.busy_timeout_;
  if (now >= db.wait_ends_) return 0;
  // Short sleeps first, as most locks are held for a moment; the last one
  // ends with the wait, for a final try then.
  static constexpr int kSleepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  const int step = kSleepsMs[std::min<std::size_t>(static_cast<std::size_t>(count), std::size(kSleepsMs) - 1)];
  std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(step), db.wait_ends_ - now));
  return 1;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(sql, rc);
}

void Connection::fail(std::string_view context, int code) const {
  throw Error(describe(context, db_, code), code & 0xff);
}

Statement::Statement(Connection& db, const char* sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    db.fail(sql, rc);
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind_text(int index, std::string_view value) {
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) db_.fail("binding a parameter", rc);
}

void Statement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) db_.fail("binding a parameter", rc);
}

void Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) db_.fail("binding a parameter", rc);
}

void Statement::bind(int index, const std::optional<std::string>& value) {
  if (value) {
    bind_text(index, *value);
  } else {
    bind_null(index);
  }
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.fail(sqlite3_sql(stmt_), rc);
}

void Statement::run() {
  while (step()) {
  }
}

Statement::Type Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return Type::kInteger;
    case SQLITE_FLOAT: return Type::kReal;
    case SQLITE_TEXT: return Type::kText;
    case SQLITE_BLOB: return Type::kBlob;
    default: return Type::kNull;
  }
}

bool Statement::column_is_null(int column) const { return column_type(column) == Type::kNull; }

std::string Statement::column_text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, column));
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

namespace {

// The program's writers' turns, first come first served. A writer whose
// deadline passes leaves the queue without its turn.
class WritersTurn {
 public:
  bool take_until(Connection::Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    waiting_.insert(ticket);
    const bool taken = changed_.wait_until(lock, deadline, [&] { return !taken_ && *waiting_.begin() == ticket; });
    waiting_.erase(ticket);
    if (taken) {
      taken_ = true;
    } else {
      // Who was behind may be first now.
      changed_.notify_all();
    }
    return taken;
  }

  void give_back() noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken_ = false;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_ticket_ = 0;
  std::set<std::uint64_t> waiting_;
  bool taken_ = false;
};

WritersTurn& writers_turn() {
  static WritersTurn turn;
  return turn;
}

std::atomic<WriteTransaction::LockedObserver> locked_observer{nullptr};

}  // namespace

void WriteTransaction::set_locked_observer(LockedObserver observer) noexcept { locked_observer.store(observer); }

WriteTransaction::WriteTransaction(Connection& db) : db_(db) {
  const Connection::Clock::time_point deadline = Connection::Clock::now() + db.busy_timeout();
  // Refused as the engine refuses the lock itself, so callers see one kind
  // of failure whichever wait ran out.
  if (!writers_turn().take_until(deadline)) throw Error(describe("BEGIN IMMEDIATE", nullptr, SQLITE_BUSY), SQLITE_BUSY);
  db_.deadline_ = deadline;
  try {
    db_.exec("BEGIN IMMEDIATE");
  } catch (...) {
    db_.deadline_.reset();
    writers_turn().give_back();
    throw;
  }
  open_ = true;
  has_turn_ = true;
  if (LockedObserver observer = locked_observer.load()) observer(db_);
  open_writes.fetch_add(1);
}

WriteTransaction::~WriteTransaction() {
  // After a failed statement or commit the engine may already have rolled
  // back; ROLLBACK then reports "no transaction is active", which is fine.
  if (open_) {
    sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    end();
  }
  if (has_turn_) writers_turn().give_back();
}

void WriteTransaction::commit() {
  // When COMMIT fails the transaction is still open: the destructor rolls it
  // back.
  db_.exec("COMMIT");
  end();
  has_turn_ = false;
  writers_turn().give_back();
}

void WriteTransaction::end() noexcept {
  open_ = false;
  open_writes.fetch_sub(1);
  db_.deadline_.reset();
}

bool WriteTransaction::any_open() noexcept { return open_writes.load() > 0; }

void write_statement(const std::string& path, const char* sql, const std::function<void(Statement&)>& bind) {
  Connection db(path);
  WriteTransaction transaction(db);
  {
    Statement statement(db, sql);
    if (bind) bind(statement);
    statement.run();
  }
  transaction.commit();
}

}  // namespace store::sql
