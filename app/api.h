// The bridge object: the program's state and every operation the page may
// call. Constructed once at start-up and alive until the process ends.
//
// Operations may run on any thread, several at once, and at the same time as
// refresh workers: they share no mutable state (each store operation has its
// own database connection, and janela_principal is written once before the
// event loop starts). Every operation returns a JSON value or throws an
// exception whose message is safe to show to the page (never the key).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/refresh.h"
#include "feed/service_request.h"
#include "json/value.h"
#include "platform/env.h"
#include "platform/web_window.h"

namespace app {

struct ApiEnvironment {
  // What Api asks of the platform (its key store, browser, proxy settings,
  // standard output, data folder); must outlive the Api. Tests pass a
  // platform::FakeEnv.
  platform::Env* platform = nullptr;
  // Empty: store::get_db_path(*platform) (which creates the data folder).
  std::string db_path;
  // Origin, trust store and time-out of the service request; its host is
  // the Api.
  feed::RequestConfig request;
  // Starts a refresh worker's work off the calling thread. Empty: one
  // detached thread per worker. Tests may run the work where they like.
  std::function<void(std::function<void()> work)> start_worker;
};

inline constexpr std::string_view kBanner = "[SISTEMA] Motor Quorvel v3.2 - Estável e Completo.";

// Also the host of the service requests and refresh workers it starts: their
// key, log, proxy settings, saved copies and pushes to the page come from
// here.
class Api : private feed::RequestHost, private feed::RefreshHost {
 public:
  // Resolves db_path, creates the schema and writes the banner. Throws when
  // the data folder or the database can't be made. env.platform must be set.
  explicit Api(ApiEnvironment env);
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  std::string db_path;
  // Set once by start-up before the event loop runs; only read afterwards.
  platform::WebWindow* janela_principal = nullptr;

  json::Value iniciar_base_dados();
  json::Value obter_api_key();
  json::Value salvar_api_key(const json::Value& nova_chave);
  json::Value salvar_tema(const json::Value& tema);
  json::Value obter_tema();
  json::Value obter_tamanho_fonte();
  json::Value salvar_tamanho_fonte(const json::Value& tamanho);
  json::Value salvar_coluna_banco(const json::Value& id_coluna, const json::Value& titulo,
                                  const json::Value& eh_pesquisa);
  json::Value atualizar_cache_coluna(const json::Value& id_coluna, const json::Value& lista_tweets);
  json::Value remover_coluna_banco(const json::Value& id_coluna);
  json::Value carregar_colunas_salvas();
  // The saved columns with their saved copies read (store/columns.h): what
  // the page draws its deck from at start.
  json::Value carregar_colunas_com_cartoes();
  json::Value obter_layout_deck();
  json::Value salvar_layout_deck(const json::Value& layout);
  json::Value abrir_link_externo(const json::Value& url);
  json::Value requisitar_scraper_tech(const json::Value& termo, const json::Value& cursor_id,
                                      const json::Value& eh_pesquisa);
  json::Value buscar_feed_perfil(const json::Value& username, const json::Value& id_coluna,
                                 const json::Value& cursor_id);
  json::Value buscar_na_rede(const json::Value& termo, const json::Value& id_coluna,
                             const json::Value& cursor_id);
  json::Value forcar_atualizacao_botao(const json::Value& titulo, const json::Value& id_coluna,
                                       const json::Value& eh_pesquisa);
  // Shows the desktop's notification of a column's new posts, in place of
  // the one shown before for that column: titulo its summary ("nasa: 3 new
  // posts"), texto its body (the first post's text), both plain text, cut
  // to platform::kMaxNotificationSummary and kMaxNotificationBody code
  // points. Waits for the notification service, a few seconds at most; a
  // missing or failing service fails the call with a message saying so.
  // A click on the notification raises the window and calls the page's
  // mostrarColuna({"id_coluna": id_coluna}) when the page has one.
  json::Value notificar_novas_postagens(const json::Value& id_coluna, const json::Value& titulo,
                                        const json::Value& texto);

  // Calls an operation by the name the page uses, with positional arguments.
  // Missing trailing arguments that have defaults are filled in; too few or
  // too many arguments, and an unknown name, throw std::invalid_argument.
  json::Value call(std::string_view name, const json::Array& args);

  // The names call() accepts, in the order the operations are declared.
  static std::vector<std::string> operation_names();

 private:
  // feed::RequestHost
  json::Value read_key() override;
  void log(std::string_view line) override;
  std::string system_proxy(const std::string& url) override;
  // feed::RefreshHost
  feed::CardsText fetch(const json::Value& termo, const json::Value& cursor, bool search,
                        feed::FetchStatus& status) override;
  void keep_first_page(const json::Value& id_coluna, const std::string& text) override;
  void push(feed::PageCall call) override;
  void start_worker(feed::RefreshJob job) override;
  // The user clicked the notification of the column `key`: the window comes
  // to the front and the page shows the column.
  void show_notified_column(const std::string& key, const std::string& activation_token);

  platform::Env& platform_;
  feed::RequestConfig request_;
  std::function<void(std::function<void()>)> start_worker_;
};

}  // namespace app
