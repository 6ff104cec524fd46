// Saved columns and their cached first pages (table `colunas`). Every
// function opens and closes its own connection; any thread. Failures throw
// std::exception with a message safe to show.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace store {

// Ids and titles are stored as text: a string unchanged, an integer as its
// digits, true/false as "1"/"0", a number with a fraction in its shortest
// round-trip form ("1.5", "2.0"), so 1, "1" and true name one column. An
// array, an object or an integer outside 64 bits throws
// std::invalid_argument, as does a null id here (such a row could never be
// updated or removed). An existing id, or a null title, stores nothing.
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
// id and titulo list as stored text; cache is the stored text unparsed ("" for
// a column never cached). eh_pesquisa is true for a stored number other than
// zero or a non-empty text. A NULL, which only another program writes, lists
// as null.
json::Value carregar_colunas_salvas(const std::string& db_path);
// The same rows with the saved copy read, for drawing the deck at start:
// {id, titulo, eh_pesquisa, cartoes}, where cartoes is the cached list,
// null for a column never cached, or false when the stored text is not a
// JSON array (a copy cut short, or written by another program). Reading it
// here keeps the page from parsing megabytes of text in one go: the long
// strings of the answer reach it in pieces.
json::Value carregar_colunas_com_cartoes(const std::string& db_path);

}  // namespace store
