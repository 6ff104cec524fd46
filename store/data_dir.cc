/*
 * Joins home directory, data folder and file name into the database's path.
 */
#include "store/data_dir.h"

namespace store {

namespace {

constexpr const char* kDataFolder = "/Documents/Quorvel_Data";
constexpr const char* kDatabaseFile = "quorv.db";

}  // namespace

std::string get_db_path(platform::Env& env) {
  std::string folder = env.home_directory() + kDataFolder;
  // SQLite creates a missing database file, but not its folder.
  env.make_folder(folder);
  return folder + "/" + kDatabaseFile;
}

}  // namespace store
