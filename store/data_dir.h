// Where the program keeps its data: ~/Documents/Quorvel_Data/quorv.db.
#pragma once

#include <string>

#include "platform/env.h"

namespace store {

// The database file's path under env's home directory, creating the data
// folder (and every missing parent) first when nothing exists at its path.
// Throws std::runtime_error when the folder can't be created.
std::string get_db_path(platform::Env& env);

}  // namespace store
