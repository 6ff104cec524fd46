#include "store/columns.h"

#include <optional>
#include <stdexcept>

#include "json/reader.h"
#include "json/writer.h"
#include "store/sqlite.h"
#include "store/stored_text.h"

namespace store {

void salvar_coluna_banco(const std::string& db_path, const json::Value& id_coluna, const json::Value& titulo,
                         const json::Value& eh_pesquisa) {
  // The key column admits NULL, but such a row could never be updated or
  // removed by its id.
  if (id_coluna.is_null()) throw std::invalid_argument("salvar_coluna_banco: the column id can't be null");
  std::optional<std::string> id = stored_text(id_coluna, "salvar_coluna_banco: the column id");
  // A null title is bound as NULL: OR IGNORE then skips the row as it skips a
  // duplicate id.
  std::optional<std::string> title = stored_text(titulo, "salvar_coluna_banco: the title");

  sql::write_statement(db_path, "INSERT OR IGNORE INTO colunas (id, titulo, eh_pesquisa, cache_dados) VALUES (?, ?, ?, '')",
                       [&](sql::Statement& insert) {
                         insert.bind(1, id);
                         insert.bind(2, title);
                         insert.bind_int64(3, eh_pesquisa.is_empty() ? 0 : 1);
                       });
}

void atualizar_cache_coluna(const std::string& db_path, const json::Value& id_coluna,
                            const json::Value& lista_tweets) {
  atualizar_cache_coluna_texto(db_path, id_coluna, json::write(lista_tweets));
}

void atualizar_cache_coluna_texto(const std::string& db_path, const json::Value& id_coluna,
                                  std::string_view ascii_json_text) {
  std::optional<std::string> id = stored_text(id_coluna, "atualizar_cache_coluna: the column id");
  // A NULL id matches no row.
  sql::write_statement(db_path, "UPDATE colunas SET cache_dados = ? WHERE id = ?", [&](sql::Statement& update) {
    update.bind_text(1, ascii_json_text);
    update.bind(2, id);
  });
}

void remover_coluna_banco(const std::string& db_path, const json::Value& id_coluna) {
  std::optional<std::string> id = stored_text(id_coluna, "remover_coluna_banco: the column id");
  sql::write_statement(db_path, "DELETE FROM colunas WHERE id = ?",
                       [&](sql::Statement& remove) { remove.bind(1, id); });
}

namespace {

// Rows written by another program may hold any value here: a number is a
// search when it is not zero (0.5 included), text when it is not empty.
bool is_search(const sql::Statement& row, int column) {
  switch (row.column_type(column)) {
    case sql::Statement::Type::kInteger: return row.column_int64(column) != 0;
    case sql::Statement::Type::kReal: return row.column_double(column) != 0.0;
    case sql::Statement::Type::kText:
    case sql::Statement::Type::kBlob: return !row.column_text(column).empty();
    case sql::Statement::Type::kNull: return false;
  }
  return false;
}

// The saved copy as the page draws it: its cards, null when none was
// written, false when the text is not a list of cards.
json::Value read_cards(const sql::Statement& row, int column) {
  if (row.column_is_null(column)) return json::Value();
  const std::string text = row.column_text(column);
  if (text.empty()) return json::Value();
  try {
    json::Value cards = json::parse(text);
    if (cards.is_array()) return cards;
  } catch (const json::ParseError&) {
  }
  return json::Value(false);
}

json::Value list_columns(const std::string& db_path, bool cards) {
  sql::Connection db(db_path);
  sql::Statement query(db, "SELECT id, titulo, eh_pesquisa, cache_dados FROM colunas ORDER BY rowid");
  json::Array colunas;
  // Every stored value lists back as text (an id kept as a number by an
  // older writer included), and NULL, which our writes never store in these
  // columns, as null.
  auto text_or_null = [&query](int column) {
    return query.column_is_null(column) ? json::Value() : json::Value(query.column_text(column));
  };
  while (query.step()) {
    json::Object coluna;
    coluna.reserve(4);
    coluna.append("id", text_or_null(0));
    coluna.append("titulo", text_or_null(1));
    coluna.append("eh_pesquisa", json::Value(is_search(query, 2)));
    if (cards) {
      coluna.append("cartoes", read_cards(query, 3));
    } else {
      coluna.append("cache", text_or_null(3));
    }
    colunas.push_back(json::Value(std::move(coluna)));
  }
  return json::Value(std::move(colunas));
}

}  // namespace

json::Value carregar_colunas_salvas(const std::string& db_path) { return list_columns(db_path, false); }

json::Value carregar_colunas_com_cartoes(const std::string& db_path) { return list_columns(db_path, true); }

}  // namespace store
