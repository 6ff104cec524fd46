// A thin RAII layer over SQLite, private to the store, and the one way every
// store operation uses the database: its own Connection, opened for this
// operation, used on one thread and closed on every path (nothing here is
// shared between threads); values bound as parameters; a 5-second wait for
// locks; writes in one transaction begun with BEGIN IMMEDIATE, one writer
// of the program at a time, waiting 5 seconds in all, and rolled back
// unless committed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace store::sql {

// A failed database call. The message names the operation and carries the
// engine's own message (which never holds a bound value); a full disk is
// said in plain words instead.
class Error : public std::runtime_error {
 public:
  Error(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  // The engine's primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
  int code() const noexcept { return code_; }
  // Another connection held a lock the call needed, past the wait allowed.
  bool busy() const noexcept;

 private:
  int code_;
};

// One connection: opened read-write (the file is created when missing), with
// a wait of busy_timeout_ms (5 seconds unless said otherwise, measured on
// the clock) for each lock held by other connections; 0 fails at once with
// SQLITE_BUSY. Inside a WriteTransaction the waits end at the transaction's
// deadline instead. Closed by the destructor; statements must be gone by
// then.
class Connection {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kBusyTimeoutMs = 5000;

  explicit Connection(const std::string& path, int busy_timeout_ms = kBusyTimeoutMs);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs statements that take no parameters and return no rows.
  void exec(const char* sql);
  sqlite3* handle() const noexcept { return db_; }
  // The path the connection was opened with.
  const std::string& path() const noexcept { return path_; }
  std::chrono::milliseconds busy_timeout() const noexcept { return busy_timeout_; }
  // Throws Error built from the connection's last error.
  [[noreturn]] void fail(std::string_view context, int code) const;

 private:
  friend class WriteTransaction;
  static int on_busy(void* connection, int count) noexcept;

  sqlite3* db_ = nullptr;
  std::string path_;
  std::chrono::milliseconds busy_timeout_;
  // When the wait for the lock now being waited for ends.
  Clock::time_point wait_ends_;
  // Set while a write transaction is open on this connection: every wait
  // ends there.
  std::optional<Clock::time_point> deadline_;
};

// A prepared statement; parameters are 1-based, columns 0-based. Finalized by
// the destructor, so a statement never outlives the scope that ran it.
class Statement {
 public:
  Statement(Connection& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind_text(int index, std::string_view value);
  void bind_int64(int index, std::int64_t value);
  void bind_null(int index);
  // Binds text, or NULL for nullopt.
  void bind(int index, const std::optional<std::string>& value);

  // Advances to the next row: true when a row is available, false when done.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  // The storage class of the column's value in the current row.
  enum class Type { kInteger, kReal, kText, kBlob, kNull };
  Type column_type(int column) const;
  bool column_is_null(int column) const;
  // The column's value converted to text by the engine ("" for NULL).
  std::string column_text(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;

 private:
  Connection& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A write transaction begun with BEGIN IMMEDIATE, so the write lock is taken
// before anything is read. Rolled back by the destructor unless commit()
// succeeded.
//
// Every wait of the transaction ends at its deadline, the connection's busy
// timeout after the constructor was called: the wait for its turn (below),
// for the write lock, and for readers to leave before pages are written or
// the commit. When it can't go on by then, the call that waits throws Error
// with busy() true, whatever is ahead of it.
//
// The program's own writers take turns, in the order they came, before they
// ask the engine for the lock: the engine's busy wait polls with growing
// sleeps and serves nobody in order, so with many refresh threads one of
// them could wait out the whole timeout while the others kept writing.
class WriteTransaction {
 public:
  // Whether a write transaction of this process is open now, on any
  // connection and thread. While one holds the file, a reader elsewhere in
  // the process that is refused a lock knows the refusal is (most likely)
  // its own process's doing.
  static bool any_open() noexcept;

  // Called on the transaction's thread by every write transaction of this
  // process once it has the write lock and before any_open() counts it or
  // anything is written, with its connection: until the transaction ends,
  // no other connection can commit, so what it reads stays true. It must
  // not throw, and must not wait for locks. One observer for the process;
  // setting it again replaces it.
  using LockedObserver = void (*)(Connection& db) noexcept;
  static void set_locked_observer(LockedObserver observer) noexcept;

  explicit WriteTransaction(Connection& db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  void commit();

 private:
  void end() noexcept;

  Connection& db_;
  bool open_ = false;
  bool has_turn_ = false;
};

// The common write: opens a connection to the file at path, prepares sql,
// lets bind set its parameters, and runs it in a write transaction of its
// own. Throws Error; nothing is written then.
void write_statement(const std::string& path, const char* sql,
                     const std::function<void(Statement&)>& bind = {});

}  // namespace store::sql
