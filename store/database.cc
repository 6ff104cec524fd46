// Temporary stub: replaced when the module lands.
#include "store/database.h"

#include <stdexcept>

namespace store {
void iniciar_base_dados(const std::string&) { throw std::runtime_error("not available yet"); }
}  // namespace store
