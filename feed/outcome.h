// Why a fetch gave what it gave: the one classification of a request's
// outcome, shared by the request (which decides it) and the refresh (which
// tells the page). A new kind of failure is one more throw of
// ExchangeFailure with its Estado.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace feed {

enum class Estado {
  ok,                  // cards came back
  vazio,               // the exchange worked, no posts in it
  sem_chave,           // no key saved
  chave_bloqueada,     // the credential store is locked or did not answer
  chave_invalida,      // the saved key can't be sent
  chave_recusada,      // the service answered 401 or 403
  limite,              // the service answered 429
  servico_falhou,      // any other answer that is no success, a refused redirect
  sem_rede,            // name resolution or connection failed (proxy included)
  tempo_esgotado,      // time-out or stall
  certificado,         // the server's certificate was refused
  resposta_invalida,   // the body is not the service's answer
};

// The name the page receives ("ok", "sem_chave", ...).
std::string_view estado_name(Estado estado);

// What a fetch came to. detalhe is one plain-English sentence for a tooltip;
// it never holds the key.
struct FetchStatus {
  Estado estado = Estado::ok;
  std::string detalhe;
};

// A failure of the exchange: what() is the description of the failure line
// (never the key), estado its class.
class ExchangeFailure : public std::runtime_error {
 public:
  ExchangeFailure(Estado estado, const std::string& description)
      : std::runtime_error(description), estado_(estado) {}
  Estado estado() const noexcept { return estado_; }

 private:
  Estado estado_;
};

// The class of a final HTTP status outside 200 to 299.
Estado estado_for_status(long status);

// The status of a fetch that ended with estado; description is the failure's
// own (empty for ok, vazio and sem_chave), count the cards that came back.
FetchStatus fetch_status(Estado estado, std::string_view description = {}, std::size_t count = 0);

}  // namespace feed
