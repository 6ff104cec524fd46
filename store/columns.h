// Saved columns and their cached first pages (table `colunas`). Every
// function opens and closes its own connection; any thread. Failures throw
// std::exception with a message safe to show.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace store {

void salvar_coluna_banco(const std::string& db_path, const json::Value& id_coluna,
                         const json::Value& titulo, const json::Value& eh_pesquisa);
// Writes the ASCII JSON text of lista_tweets as the column's cache.
void atualizar_cache_coluna(const std::string& db_path, const json::Value& id_coluna,
                            const json::Value& lista_tweets);
// The same with the text already written (the refresh writes it once and
// uses the same text for its push).
void atualizar_cache_coluna_texto(const std::string& db_path, const json::Value& id_coluna,
                                  std::string_view ascii_json_text);
void remover_coluna_banco(const std::string& db_path, const json::Value& id_coluna);
// Array of ColunaSalva objects {id, titulo, eh_pesquisa, cache}, row-id order.
json::Value carregar_colunas_salvas(const std::string& db_path);

}  // namespace store
