// Temporary stub: replaced when the module lands.
#include "store/columns.h"

#include <stdexcept>

namespace store {
void salvar_coluna_banco(const std::string&, const json::Value&, const json::Value&, const json::Value&) {
  throw std::runtime_error("not available yet");
}
void atualizar_cache_coluna(const std::string&, const json::Value&, const json::Value&) {
  throw std::runtime_error("not available yet");
}
void atualizar_cache_coluna_texto(const std::string&, const json::Value&, std::string_view) {
  throw std::runtime_error("not available yet");
}
void remover_coluna_banco(const std::string&, const json::Value&) { throw std::runtime_error("not available yet"); }
json::Value carregar_colunas_salvas(const std::string&) { throw std::runtime_error("not available yet"); }
}  // namespace store
