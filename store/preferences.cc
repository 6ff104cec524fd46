#include "store/preferences.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "json/reader.h"
#include "json/writer.h"
#include "store/sqlite.h"
#include "store/stored_text.h"
#include "text/text.h"

namespace store {

namespace {

constexpr const char* kDefaultTheme = "dark";
constexpr std::int64_t kDefaultFontSize = 12;

// One settings row as read: absent, or present with a value that may be NULL.
struct Setting {
  bool found = false;
  std::optional<std::string> value;
};

class KnownSettings;
KnownSettings& known_settings();

// Reads one settings row on db.
Setting select_setting(sql::Connection& db, std::string_view key) {
  sql::Statement query(db, "SELECT valor FROM configuracoes WHERE chave = ?");
  query.bind_text(1, key);
  Setting setting;
  if (query.step()) {
    setting.found = true;
    if (!query.column_is_null(0)) setting.value = query.column_text(0);
  }
  return setting;
}

// What this process last read from or wrote to each settings row, by
// database file. A write of a column's saved copy of megabytes holds the
// file for a while as it commits, and readers are locked out meanwhile; a
// settings read that finds the file locked while a write of this process is
// open answers from here instead of waiting. The rows it answers with are
// as they stand. Each write transaction of this process reads the known
// rows of its file again once it has the lock, so another program's change
// committed before it is seen (and none can be committed until it ends). A
// read is remembered only when nothing was written or read again here while
// it ran, and a row being written is not answered from here until its write
// has committed.
class KnownSettings {
 public:
  KnownSettings() {
    sql::WriteTransaction::set_locked_observer([](sql::Connection& db) noexcept { known_settings().read_again(db); });
  }

  // Taken before a read from the database, and handed to remember_read.
  std::uint64_t changes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
  }

  void remember_read(const std::string& db_path, std::string_view key, std::uint64_t since,
                     const Setting& setting) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (changes_ != since) return;
    auto [entry, added] = entries_.try_emplace(Key(db_path, key));
    if (!added && entry->second.writing != 0) return;
    entry->second = {setting, 0};
  }

  std::optional<Setting> lookup(const std::string& db_path, std::string_view key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = entries_.find(Key(db_path, key));
    if (entry == entries_.end() || entry->second.writing != 0) return std::nullopt;
    return entry->second.setting;
  }

  // Called by every write transaction of this process once it has the lock,
  // on its connection. A row that can't be read is forgotten.
  void read_again(sql::Connection& db) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    // What a read begun before this took from the file may be older.
    ++changes_;
    const std::string& db_path = db.path();
    for (auto entry = entries_.lower_bound(Key(db_path, {})); entry != entries_.end() && entry->first.first == db_path;) {
      if (entry->second.writing != 0) {
        ++entry;
        continue;
      }
      try {
        entry->second.setting = select_setting(db, entry->first.second);
        ++entry;
      } catch (...) {
        entry = entries_.erase(entry);
      }
    }
  }

  // Called with the file's write lock held, before the commit: the row is
  // being written (it answers from the database until end_write).
  std::uint64_t begin_write(const std::string& db_path, std::string_view key, const Setting& setting) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t ticket = ++changes_;
    entries_[Key(db_path, key)] = {setting, ticket};
    return ticket;
  }

  // After the commit, or its failure (the row is then unknown).
  void end_write(const std::string& db_path, std::string_view key, std::uint64_t ticket, bool committed) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++changes_;
    auto entry = entries_.find(Key(db_path, key));
    if (entry == entries_.end() || entry->second.writing != ticket) return;
    if (committed) {
      entry->second.writing = 0;
    } else {
      entries_.erase(entry);
    }
  }

 private:
  using Key = std::pair<std::string, std::string>;
  struct Entry {
    Setting setting;
    // The ticket of the write under way, 0 when none is.
    std::uint64_t writing = 0;
  };

  std::mutex mutex_;
  std::uint64_t changes_ = 0;
  std::map<Key, Entry> entries_;
};

KnownSettings& known_settings() {
  static KnownSettings known;
  return known;
}

Setting query_setting(const std::string& db_path, std::string_view key, int busy_timeout_ms) {
  sql::Connection db(db_path, busy_timeout_ms);
  return select_setting(db, key);
}

Setting read_setting(const std::string& db_path, std::string_view key) {
  KnownSettings& known = known_settings();
  std::uint64_t since = known.changes();
  try {
    Setting setting = query_setting(db_path, key, 0);
    known.remember_read(db_path, key, since, setting);
    return setting;
  } catch (const sql::Error& e) {
    if (!e.busy()) throw;
  }
  // Locked. By a write of this process, the row is as last seen here.
  if (sql::WriteTransaction::any_open()) {
    if (std::optional<Setting> setting = known.lookup(db_path, key)) return *setting;
  }
  since = known.changes();
  Setting setting = query_setting(db_path, key, sql::Connection::kBusyTimeoutMs);
  known.remember_read(db_path, key, since, setting);
  return setting;
}

// Stores the row (replacing it) or, for a setting not found, deletes it.
void write_setting(const std::string& db_path, std::string_view key, const Setting& setting) {
  sql::Connection db(db_path);
  sql::WriteTransaction transaction(db);
  if (setting.found) {
    sql::Statement upsert(db, "INSERT OR REPLACE INTO configuracoes (chave, valor) VALUES (?, ?)");
    upsert.bind_text(1, key);
    upsert.bind(2, setting.value);
    upsert.run();
  } else {
    sql::Statement remove(db, "DELETE FROM configuracoes WHERE chave = ?");
    remove.bind_text(1, key);
    remove.run();
  }
  KnownSettings& known = known_settings();
  std::uint64_t ticket = known.begin_write(db_path, key, setting);
  try {
    transaction.commit();
  } catch (...) {
    known.end_write(db_path, key, ticket, false);
    throw;
  }
  known.end_write(db_path, key, ticket, true);
}

void write_setting(const std::string& db_path, std::string_view key, std::optional<std::string> value) {
  write_setting(db_path, key, Setting{true, std::move(value)});
}

// A decimal integer with an optional sign, white space allowed around it;
// nothing else (no fraction, exponent, hexadecimal form, digit separators or
// empty text).
std::optional<std::int64_t> parse_font_size(std::string_view stored) {
  std::string trimmed = text::trim(stored);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // With its "-" so that INT64_MIN is in range.
  std::string_view number = negative ? std::string_view(trimmed) : digits;
  std::int64_t size = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), size);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return size;
}

}  // namespace

void salvar_layout_deck(const std::string& db_path, const json::Value& layout) {
  if (!layout.is_object()) throw std::invalid_argument("salvar_layout_deck: the layout must be an object");
  if (json::nesting_depth(layout) > kMaxLayoutDepth)
    throw std::invalid_argument("salvar_layout_deck: the layout nests deeper than " +
                                std::to_string(kMaxLayoutDepth) + " levels");
  std::string text = json::write(layout);
  if (text.size() > kMaxLayoutBytes)
    throw std::invalid_argument("salvar_layout_deck: the layout is larger than 1 MiB (" +
                                std::to_string(text.size()) + " bytes)");
  write_setting(db_path, "layout_deck", std::move(text));
}

json::Value obter_layout_deck(const std::string& db_path) {
  Setting layout = read_setting(db_path, "layout_deck");
  if (!layout.value) return nullptr;
  try {
    return json::parse(*layout.value);
  } catch (const json::ParseError& e) {
    throw std::runtime_error(std::string("obter_layout_deck: the saved layout is not readable (") + e.what() +
                             "); it is replaced when the deck is saved again");
  }
}

void salvar_tema(const std::string& db_path, const json::Value& tema) {
  std::optional<std::string> text = stored_text(tema, "salvar_tema: the theme");
  write_setting(db_path, "tema", std::move(text));
}

json::Value obter_tema(const std::string& db_path) {
  Setting tema = read_setting(db_path, "tema");
  if (!tema.found) return kDefaultTheme;
  if (!tema.value) return nullptr;
  return json::Value(std::move(*tema.value));
}

void salvar_tamanho_fonte(const std::string& db_path, const json::Value& tamanho) {
  // Never refused: an integer keeps every digit (one outside 64 bits then
  // fails to read back), a string is kept as given, and anything else is
  // kept as its JSON text ("null", "true", "14.5", "[14]"), none of which
  // reads as a decimal integer.
  std::string text;
  if (tamanho.is_integer()) {
    text = tamanho.integer_text();
  } else if (tamanho.is_string()) {
    text = tamanho.as_string();
  } else {
    text = json::write(tamanho);
  }
  write_setting(db_path, "tamanho_fonte", std::move(text));
}

std::int64_t obter_tamanho_fonte(const std::string& db_path) {
  Setting tamanho = read_setting(db_path, "tamanho_fonte");
  if (!tamanho.found) return kDefaultFontSize;
  std::optional<std::int64_t> size;
  if (tamanho.value) size = parse_font_size(*tamanho.value);
  if (!size) {
    throw std::runtime_error("obter_tamanho_fonte: the stored font size is not a decimal integer; save a new size");
  }
  return *size;
}

void salvar_api_key(const std::string& db_path, platform::CredentialStore& keys, const json::Value& nova_chave) {
  if (!nova_chave.is_string()) throw std::invalid_argument("salvar_api_key: the key must be text");
  std::string key = text::trim(nova_chave.as_string());
  if (key.size() > platform::kMaxSecretBytes) {
    throw std::invalid_argument("salvar_api_key: the key is " + std::to_string(key.size()) +
                                " bytes long; a scraping-service key is never longer than " +
                                std::to_string(platform::kMaxSecretBytes) + " bytes");
  }
  keys.write(key);
  // The key is in force from here on; a failure below leaves the legacy row
  // behind, shadowed by the new entry, until the next save.
  write_setting(db_path, "scraper_api_key", Setting{});
}

namespace {

// The credential store's entry, else the legacy row. A store that fails
// reads like an absent entry; its error is kept in *store_error.
json::Value read_api_key(const std::string& db_path, platform::CredentialStore& keys,
                         std::optional<platform::CredentialStoreError>& store_error) {
  try {
    if (std::optional<std::string> key = keys.read()) return json::Value(std::move(*key));
  } catch (const platform::CredentialStoreError& e) {
    store_error = e;
  }
  Setting legacy = read_setting(db_path, "scraper_api_key");
  if (!legacy.found || !legacy.value) return nullptr;
  return json::Value(std::move(*legacy.value));
}

}  // namespace

json::Value obter_api_key(const std::string& db_path, platform::CredentialStore& keys) {
  // An unreachable store reads like an absent entry: the legacy row, if any,
  // still gives a key.
  std::optional<platform::CredentialStoreError> ignored;
  return read_api_key(db_path, keys, ignored);
}

json::Value api_key_for_request(const std::string& db_path, platform::CredentialStore& keys) {
  std::optional<platform::CredentialStoreError> store_error;
  json::Value key = read_api_key(db_path, keys, store_error);
  if (store_error && key.is_empty()) throw *store_error;
  return key;
}

}  // namespace store
