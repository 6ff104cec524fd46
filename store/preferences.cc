// Temporary stub: replaced when the module lands.
#include "store/preferences.h"

#include <stdexcept>

namespace store {
void salvar_tema(const std::string&, const json::Value&) { throw std::runtime_error("not available yet"); }
json::Value obter_tema(const std::string&) { throw std::runtime_error("not available yet"); }
void salvar_tamanho_fonte(const std::string&, const json::Value&) { throw std::runtime_error("not available yet"); }
std::int64_t obter_tamanho_fonte(const std::string&) { throw std::runtime_error("not available yet"); }
void salvar_api_key(const std::string&, platform::CredentialStore&, const json::Value&) {
  throw std::runtime_error("not available yet");
}
json::Value obter_api_key(const std::string&, platform::CredentialStore&) {
  throw std::runtime_error("not available yet");
}
}  // namespace store
