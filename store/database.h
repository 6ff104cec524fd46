// The one way every store operation uses the database: its own connection,
// opened for this operation and closed on every path; values bound as
// parameters; a 5-second wait for locks; writes in one transaction begun with
// BEGIN IMMEDIATE and rolled back unless committed.
#pragma once

#include <string>

namespace store {

// Creates the file and both tables when missing. Throws std::runtime_error.
void iniciar_base_dados(const std::string& db_path);

}  // namespace store
