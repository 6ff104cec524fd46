// Where the program keeps its data: ~/Documents/Quorvel_Data/quorv.db.
#pragma once

#include <string>

namespace store {

// The user's home directory: HOME when set (without a trailing "/"), else the
// account database's entry for the current user, else "~".
std::string home_directory();

// The database file's path, creating the data folder (and every missing
// parent) first when nothing exists at its path. Throws std::runtime_error
// when the folder can't be created.
std::string get_db_path();

}  // namespace store
