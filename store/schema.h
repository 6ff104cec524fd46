// The database's two tables: `configuracoes` (one row per setting: theme,
// font size, the deck's layout, the legacy key row) and `colunas` (saved
// columns with their cached first pages). How every operation reaches them
// is in sqlite.h.
#pragma once

#include <string>

namespace store {

// Creates the file and both tables when missing. Throws std::runtime_error.
void iniciar_base_dados(const std::string& db_path);

}  // namespace store
