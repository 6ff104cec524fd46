#include "app/api.h"

#include <stdexcept>
#include <utility>

#include "feed/refresh.h"
#include "json/writer.h"
#include "store/columns.h"
#include "store/data_dir.h"
#include "store/database.h"
#include "store/preferences.h"

namespace app {

Api::Api(ApiEnvironment env) : env_(std::move(env)) {
  db_path = env_.db_path.empty() ? store::get_db_path() : env_.db_path;
  janela_principal = nullptr;
  iniciar_base_dados();
  env_.out(kBanner);

  request_ = env_.request;
  request_.read_key = [this] { return store::api_key_for_request(db_path, *env_.keys); };
  request_.log = env_.out;

  refresh_.fetch = [this](const json::Value& termo, const json::Value& cursor, bool search,
                          feed::FetchStatus& status) {
    return feed::requisitar_scraper_tech_text(request_, termo, cursor, json::Value(search), &status);
  };
  refresh_.write_cache = [this](const json::Value& id_coluna, const std::string& text) {
    store::atualizar_cache_coluna_texto(db_path, id_coluna, text);
  };
  refresh_.push = [this](feed::PageCall call) {
    platform::WebWindow* window = janela_principal;
    if (window == nullptr) return;
    window->post([window, call = std::move(call)]() mutable {
      window->call_function(call.function, std::move(call.argument), call.if_defined);
    });
  };
}

json::Value Api::iniciar_base_dados() {
  store::iniciar_base_dados(db_path);
  return nullptr;
}

json::Value Api::obter_api_key() { return store::obter_api_key(db_path, *env_.keys); }

json::Value Api::salvar_api_key(const json::Value& nova_chave) {
  store::salvar_api_key(db_path, *env_.keys, nova_chave);
  return true;
}

json::Value Api::salvar_tema(const json::Value& tema) {
  store::salvar_tema(db_path, tema);
  return true;
}

json::Value Api::obter_tema() { return store::obter_tema(db_path); }

json::Value Api::obter_tamanho_fonte() { return json::Value(store::obter_tamanho_fonte(db_path)); }

json::Value Api::salvar_tamanho_fonte(const json::Value& tamanho) {
  store::salvar_tamanho_fonte(db_path, tamanho);
  return true;
}

json::Value Api::salvar_coluna_banco(const json::Value& id_coluna, const json::Value& titulo,
                                     const json::Value& eh_pesquisa) {
  store::salvar_coluna_banco(db_path, id_coluna, titulo, eh_pesquisa);
  return true;
}

json::Value Api::atualizar_cache_coluna(const json::Value& id_coluna, const json::Value& lista_tweets) {
  store::atualizar_cache_coluna(db_path, id_coluna, lista_tweets);
  return true;
}

json::Value Api::remover_coluna_banco(const json::Value& id_coluna) {
  store::remover_coluna_banco(db_path, id_coluna);
  return true;
}

json::Value Api::carregar_colunas_salvas() { return store::carregar_colunas_salvas(db_path); }

json::Value Api::obter_layout_deck() { return store::obter_layout_deck(db_path); }

json::Value Api::salvar_layout_deck(const json::Value& layout) {
  store::salvar_layout_deck(db_path, layout);
  return true;
}

json::Value Api::abrir_link_externo(const json::Value& url) {
  if (url.is_empty()) return true;
  if (!url.is_string()) throw std::invalid_argument("abrir_link_externo: the address must be text");
  env_.open_url(std::string(url.as_string()));
  return true;
}

json::Value Api::requisitar_scraper_tech(const json::Value& termo, const json::Value& cursor_id,
                                         const json::Value& eh_pesquisa) {
  return feed::requisitar_scraper_tech(request_, termo, cursor_id, eh_pesquisa);
}

json::Value Api::buscar_feed_perfil(const json::Value& username, const json::Value& id_coluna,
                                    const json::Value& cursor_id) {
  feed::start_refresh(refresh_, false, username, id_coluna, cursor_id);
  return true;
}

json::Value Api::buscar_na_rede(const json::Value& termo, const json::Value& id_coluna,
                                const json::Value& cursor_id) {
  feed::start_refresh(refresh_, true, termo, id_coluna, cursor_id);
  return true;
}

json::Value Api::forcar_atualizacao_botao(const json::Value& titulo, const json::Value& id_coluna,
                                          const json::Value& eh_pesquisa) {
  if (!eh_pesquisa.is_empty()) return buscar_na_rede(titulo, id_coluna, "");
  return buscar_feed_perfil(titulo, id_coluna, "");
}

namespace {

// One row per operation, in the order the page's table lists them.
struct Operation {
  std::string_view name;
  std::size_t required;          // arguments without a default
  std::size_t declared;          // all arguments
  json::Value (*run)(Api&, const json::Array&);
};

#define QV_OP0(op) [](Api& api, const json::Array&) { return api.op(); }
#define QV_OP1(op) [](Api& api, const json::Array& a) { return api.op(a[0]); }
#define QV_OP2(op) [](Api& api, const json::Array& a) { return api.op(a[0], a[1]); }
#define QV_OP3(op) [](Api& api, const json::Array& a) { return api.op(a[0], a[1], a[2]); }

const Operation kOperations[] = {
    {"iniciar_base_dados", 0, 0, QV_OP0(iniciar_base_dados)},
    {"obter_api_key", 0, 0, QV_OP0(obter_api_key)},
    {"salvar_api_key", 1, 1, QV_OP1(salvar_api_key)},
    {"salvar_tema", 1, 1, QV_OP1(salvar_tema)},
    {"obter_tema", 0, 0, QV_OP0(obter_tema)},
    {"obter_tamanho_fonte", 0, 0, QV_OP0(obter_tamanho_fonte)},
    {"salvar_tamanho_fonte", 1, 1, QV_OP1(salvar_tamanho_fonte)},
    {"salvar_coluna_banco", 3, 3, QV_OP3(salvar_coluna_banco)},
    {"atualizar_cache_coluna", 2, 2, QV_OP2(atualizar_cache_coluna)},
    {"remover_coluna_banco", 1, 1, QV_OP1(remover_coluna_banco)},
    {"carregar_colunas_salvas", 0, 0, QV_OP0(carregar_colunas_salvas)},
    {"obter_layout_deck", 0, 0, QV_OP0(obter_layout_deck)},
    {"salvar_layout_deck", 1, 1, QV_OP1(salvar_layout_deck)},
    {"abrir_link_externo", 1, 1, QV_OP1(abrir_link_externo)},
    {"requisitar_scraper_tech", 1, 3, QV_OP3(requisitar_scraper_tech)},
    {"buscar_feed_perfil", 2, 3, QV_OP3(buscar_feed_perfil)},
    {"buscar_na_rede", 2, 3, QV_OP3(buscar_na_rede)},
    {"forcar_atualizacao_botao", 3, 3, QV_OP3(forcar_atualizacao_botao)},
};

#undef QV_OP0
#undef QV_OP1
#undef QV_OP2
#undef QV_OP3

}  // namespace

std::vector<std::string> Api::operation_names() {
  std::vector<std::string> names;
  for (const Operation& op : kOperations) names.emplace_back(op.name);
  return names;
}

json::Value Api::call(std::string_view name, const json::Array& args) {
  for (const Operation& op : kOperations) {
    if (op.name != name) continue;
    if (args.size() < op.required || args.size() > op.declared) {
      throw std::invalid_argument(std::string(name) + ": expected " +
                                  (op.required == op.declared ? std::to_string(op.declared)
                                                              : std::to_string(op.required) + " to " +
                                                                    std::to_string(op.declared)) +
                                  " arguments, got " + std::to_string(args.size()));
    }
    if (args.size() == op.declared) return op.run(*this, args);
    // Fill the defaults: the cursor defaults to "" and eh_pesquisa to false.
    json::Array full = args;
    while (full.size() < op.declared) {
      bool is_eh_pesquisa = name == "requisitar_scraper_tech" && full.size() == 2;
      full.push_back(is_eh_pesquisa ? json::Value(false) : json::Value(""));
    }
    return op.run(*this, full);
  }
  throw std::invalid_argument("unknown operation: " + std::string(name));
}

}  // namespace app
