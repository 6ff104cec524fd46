// A thin RAII layer over SQLite, private to the store, and the one way every
// store operation uses the database: its own Connection, opened for this
// operation, used on one thread and closed on every path (nothing here is
// shared between threads); values bound as parameters; a 5-second wait for
// locks; writes in one transaction begun with BEGIN IMMEDIATE, one writer
// of the program at a time, and rolled back unless committed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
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

 private:
  int code_;
};

// One connection: opened read-write (the file is created when missing), with
// a 5-second wait for locks held by other connections. Closed by the
// destructor; statements must be gone by then.
class Connection {
 public:
  static constexpr int kBusyTimeoutMs = 5000;

  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs statements that take no parameters and return no rows.
  void exec(const char* sql);
  sqlite3* handle() const noexcept { return db_; }
  // Throws Error built from the connection's last error.
  [[noreturn]] void fail(std::string_view context, int code) const;

 private:
  sqlite3* db_ = nullptr;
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
// (waiting up to the busy timeout) before anything is read. Rolled back by
// the destructor unless commit() succeeded.
//
// The program's own writers take turns on a process-wide mutex before they
// ask the engine for the lock: the engine's busy wait polls with growing
// sleeps and serves nobody in order, so with many refresh threads one of
// them could wait out the whole timeout while the others kept writing. The
// busy timeout is then left for other processes and for readers.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  void commit();

 private:
  std::unique_lock<std::mutex> turn_;
  Connection& db_;
  bool open_ = true;
};

// The common write: opens a connection to the file at path, prepares sql,
// lets bind set its parameters, and runs it in a write transaction of its
// own. Throws Error; nothing is written then.
void write_statement(const std::string& path, const char* sql,
                     const std::function<void(Statement&)>& bind = {});

}  // namespace store::sql
