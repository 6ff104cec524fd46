// Theme, font size (rows of `configuracoes`) and the scraping-service key
// (the credential store, with the legacy `scraper_api_key` row as fallback).
// Every function opens and closes its own connection; any thread. Failures
// throw std::exception with a message safe to show (never the key).
#pragma once

#include <cstdint>
#include <string>

#include "json/value.h"
#include "platform/credential_store.h"

namespace store {

void salvar_tema(const std::string& db_path, const json::Value& tema);
json::Value obter_tema(const std::string& db_path);
void salvar_tamanho_fonte(const std::string& db_path, const json::Value& tamanho);
std::int64_t obter_tamanho_fonte(const std::string& db_path);
void salvar_api_key(const std::string& db_path, platform::CredentialStore& keys, const json::Value& nova_chave);
// A string or null.
json::Value obter_api_key(const std::string& db_path, platform::CredentialStore& keys);

}  // namespace store
