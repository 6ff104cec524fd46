// Theme, font size, the deck's layout (rows of `configuracoes`) and the
// scraping-service key (the credential store, with the legacy
// `scraper_api_key` row as fallback).
// Every function opens and closes its own connection; any thread. Failures
// throw std::exception with a message safe to show (never the key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "json/value.h"
#include "platform/credential_store.h"

namespace store {

// Stores the theme as text (see columns.h for the text of each kind); null is
// stored as NULL and reads back as null. An array, an object or an integer
// outside 64 bits throws std::invalid_argument.
void salvar_tema(const std::string& db_path, const json::Value& tema);
// The stored value, or "dark" when there is no row.
json::Value obter_tema(const std::string& db_path);
// Never refused: an integer or a string is stored as it is, anything else as
// its JSON text (which never reads back as a size).
void salvar_tamanho_fonte(const std::string& db_path, const json::Value& tamanho);
// 12 when there is no row. A stored text that is not a decimal integer in
// 64 bits (optional sign, white space around it) throws.
std::int64_t obter_tamanho_fonte(const std::string& db_path);
// The largest layout text stored, and its deepest nesting.
inline constexpr std::size_t kMaxLayoutBytes = 1 << 20;
inline constexpr std::size_t kMaxLayoutDepth = 64;
// Stores the deck's layout, an object, as its ASCII JSON text in the row
// `layout_deck`, replacing the earlier one. Anything but an object, a text
// over kMaxLayoutBytes or nesting deeper than kMaxLayoutDepth throws
// std::invalid_argument and stores nothing. The page owns the members; they
// are kept as given, unknown ones included.
void salvar_layout_deck(const std::string& db_path, const json::Value& layout);
// The stored layout read back, or null when none was saved. A stored text
// that is not JSON throws.
json::Value obter_layout_deck(const std::string& db_path);
// Trims the key, stores it in the credential store, then deletes the legacy
// row. Throws std::invalid_argument when it is not text or is longer than
// platform::kMaxSecretBytes once trimmed, CredentialStoreError (nothing
// written) when the store can't be reached.
void salvar_api_key(const std::string& db_path, platform::CredentialStore& keys, const json::Value& nova_chave);
// The credential store's entry, else the legacy row's value (also when the
// store can't be reached), else null. A string or null.
json::Value obter_api_key(const std::string& db_path, platform::CredentialStore& keys);
// The key for a request: obter_api_key, except that when the credential
// store fails and no legacy row gives a key, its CredentialStoreError is
// thrown instead of null, so that a locked keyring is not taken for a
// missing key.
json::Value api_key_for_request(const std::string& db_path, platform::CredentialStore& keys);

}  // namespace store
