#include "store/schema.h"

#include "store/sqlite.h"

namespace store {

void iniciar_base_dados(const std::string& db_path) {
  sql::Connection db(db_path);
  // Outside any transaction, so each creation takes effect on its own: when
  // the second fails, the first table stays.
  db.exec("CREATE TABLE IF NOT EXISTS configuracoes (chave TEXT PRIMARY KEY, valor TEXT)");
  db.exec(
      "CREATE TABLE IF NOT EXISTS colunas (id TEXT PRIMARY KEY, titulo TEXT NOT NULL, "
      "eh_pesquisa INTEGER NOT NULL, cache_dados TEXT)");
}

}  // namespace store
