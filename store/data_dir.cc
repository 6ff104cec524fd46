// Temporary stub: replaced when the module lands.
#include "store/data_dir.h"

#include <stdexcept>

namespace store {
std::string home_directory() { throw std::runtime_error("not available yet"); }
std::string get_db_path() { throw std::runtime_error("not available yet"); }
}  // namespace store
