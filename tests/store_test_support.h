// Helpers shared by the store tests: a throw-away HOME, raw access to a
// database file with the engine itself (bypassing the code under test), and
// the sqlite3 tool.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace store_test {

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
 public:
  explicit TempDir(const char* base = nullptr) {
    std::string pattern = std::string(base ? base : std::filesystem::temp_directory_path().c_str()) +
                          "/quorvel-store-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for the scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs SQL on the file (created when missing) with its own connection; rows
// come back as text, NULL as nullopt.
using Row = std::vector<std::optional<std::string>>;
inline std::vector<Row> query(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("test: can't open " + db_path);
  }
  std::vector<Row> rows;
  std::string error;
  auto collect = [](void* out, int n, char** values, char**) {
    Row row;
    for (int i = 0; i < n; ++i) row.push_back(values[i] ? std::optional<std::string>(values[i]) : std::nullopt);
    static_cast<std::vector<Row>*>(out)->push_back(std::move(row));
    return 0;
  };
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), collect, &rows, &message);
  if (message) error = message;
  sqlite3_free(message);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("test: " + sql + ": " + error);
  return rows;
}

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline mode_t file_mode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace store_test
