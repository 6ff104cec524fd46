/*
 * Turns the way a fetch ended into what the page shows: a short name and one tooltip sentence.
 * Both texts sit in one table, read through a single lookup, so they stay paired for each class. A
 * failed exchange gets its class from its HTTP status or from the code that throws; that class
 * then comes back here with a description, or with a card count on success, to be worded. No state
 * is kept between calls.
 */
#include "feed/outcome.h"

#include <iterator>

namespace feed {

namespace {

struct EstadoText {
  Estado estado;
  std::string_view name;
  std::string_view lead;   // the tooltip's sentence, before the failure's own words
};

// A new Estado needs a row here, placed before the last one, which text_of also uses as its
// fallback.
constexpr EstadoText kEstados[] = {
    {Estado::ok, "ok", ""},
    {Estado::vazio, "vazio", "The service answered with no posts"},
    {Estado::sem_chave, "sem_chave", "No key for the scraping service is saved"},
    {Estado::chave_bloqueada, "chave_bloqueada", "The keyring did not give the key"},
    {Estado::chave_invalida, "chave_invalida", "The saved key can't be sent"},
    {Estado::chave_recusada, "chave_recusada", "The service refused the key"},
    {Estado::limite, "limite", "The service asks for fewer requests"},
    {Estado::servico_falhou, "servico_falhou", "The service failed"},
    {Estado::sem_rede, "sem_rede", "The service could not be reached"},
    {Estado::tempo_esgotado, "tempo_esgotado", "The service did not answer in time"},
    {Estado::certificado, "certificado", "The service's certificate was refused"},
    {Estado::resposta_invalida, "resposta_invalida", "The service's answer could not be read"},
};

const EstadoText& text_of(Estado estado) {
  for (const EstadoText& t : kEstados)
    if (t.estado == estado) return t;
  return kEstados[std::size(kEstados) - 1];
}

// A tooltip holds a sentence, not a dump: longer descriptions are cut, at a
// character boundary.
constexpr std::size_t kMaxDescription = 200;

}  // namespace

std::string_view estado_name(Estado estado) { return text_of(estado).name; }

Estado estado_for_status(long status) {
  // Call it only for a final status outside 200 to 299: nothing here tests for success, so 200
  // would come out as servico_falhou, just as 404 or 500 does.
  if (status == 401 || status == 403) return Estado::chave_recusada;
  if (status == 429) return Estado::limite;
  return Estado::servico_falhou;
}

FetchStatus fetch_status(Estado estado, std::string_view description, std::size_t count) {
  FetchStatus status{estado, {}};
  if (estado == Estado::ok) {
    status.detalhe = std::to_string(count) + (count == 1 ? " post came back." : " posts came back.");
    return status;
  }
  status.detalhe = text_of(estado).lead;
  if (!description.empty()) {
    std::string_view words = description;
    bool cut = words.size() > kMaxDescription;
    if (cut) {
      // words[end] is the first byte dropped. If a two-byte character fills bytes 199 and 200,
      // words[200] is a continuation byte, so end steps back to 199 and the whole character goes.
      std::size_t end = kMaxDescription;
      while (end > 0 && (static_cast<unsigned char>(words[end]) & 0xC0) == 0x80) --end;
      words = words.substr(0, end);
    }
    status.detalhe.append(": ").append(words);
    if (cut) status.detalhe.append("...");
  }
  // back() needs a non-empty string: each class but ok has a lead, and ok has returned already.
  // Text that ends in a full stop, the dots of a cut included, gets no second one.
  if (status.detalhe.back() != '.') status.detalhe.push_back('.');
  return status;
}

}  // namespace feed
