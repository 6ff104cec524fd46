/*
 * Carries out the page's named operations, mostly by passing their JSON arguments on to the store,
 * feed and platform code. Api::call finds the name in a static table, fills in left-out trailing
 * arguments and unpacks the array into the member function's parameters. The same object is host
 * to the request and refresh code, which gets it as request_.host or as *this and comes back
 * through the private overrides. Pushes and notification clicks reach the page through
 * janela_principal and are dropped while that is null.
 */
#include "app/api.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "feed/refresh.h"
#include "json/writer.h"
#include "store/columns.h"
#include "store/data_dir.h"
#include "store/schema.h"
#include "store/preferences.h"
#include "text/text.h"

namespace app {

Api::Api(ApiEnvironment env)
    : platform_(*env.platform), request_(std::move(env.request)), start_worker_(std::move(env.start_worker)) {
  // An empty path asks the store for the default one, which needs platform_, already bound in the
  // initializer list.
  db_path = env.db_path.empty() ? store::get_db_path(platform_) : std::move(env.db_path);
  janela_principal = nullptr;
  // request_ keeps a bare pointer to this object, so the Api must stay at its address; the deleted
  // copy operations, which also rule out moves, see to that.
  request_.host = this;
  // Needs db_path from above. A throw here leaves the constructor before the banner is written and
  // before the notifier holds a handler bound to this.
  iniciar_base_dados();
  platform_.write_line(kBanner);
  platform_.notifier().set_click_handler(std::bind_front(&Api::show_notified_column, this));
}

// Serves the request code, not the page: it uses a store function of its own, apart from
// obter_api_key, and has no row in the operation table.
json::Value Api::read_key() { return store::api_key_for_request(db_path, platform_.credential_store()); }

void Api::log(std::string_view line) { platform_.write_line(line); }

std::string Api::system_proxy(const std::string& url) { return platform_.system_proxy_for(url); }

// Sends with the same request_ as requisitar_scraper_tech but returns the text form, with the
// outcome reported through status. The plain bool is wrapped because the request function takes a
// JSON value.
feed::CardsText Api::fetch(const json::Value& termo, const json::Value& cursor, bool search,
                           feed::FetchStatus& status) {
  return feed::requisitar_scraper_tech_text(request_, termo, cursor, json::Value(search), &status);
}

void Api::keep_first_page(const json::Value& id_coluna, const std::string& text) {
  store::atualizar_cache_coluna_texto(db_path, id_coluna, text);
}

void Api::push(feed::PageCall call) {
  // Read once, so the null test and the call see the same pointer.
  platform::WebWindow* window = janela_principal;
  if (window == nullptr) return;
  window->call_function(call.function, std::move(call.argument), call.if_defined);
}

// The notifier may report the click on any thread; the window is touched
// on its own.
void Api::show_notified_column(const std::string& key, const std::string& activation_token) {
  platform::WebWindow* window = janela_principal;
  if (window == nullptr) return;
  json::Object shown;
  shown.set("id_coluna", json::Value(key));
  // The token and the argument are owned by the closure, since key and activation_token are
  // references that may be gone when the posted work runs. It is mutable so that the argument can
  // be moved out. A key of "c1" arrives at the page as {"id_coluna":"c1"}.
  window->post([window, token = activation_token, argument = json::write(json::Value(std::move(shown)))]() mutable {
    window->present(token);
    window->call_function("mostrarColuna", std::move(argument), true);
  });
}

void Api::start_worker(feed::RefreshJob job) {
  if (!start_worker_) {
    // The qualified name picks the base class's version; a plain start_worker(job) would come back
    // to this override without end.
    feed::RefreshHost::start_worker(std::move(job));
    return;
  }
  // The job moves into the closure because the work may run after this function has returned.
  start_worker_([this, job = std::move(job)] { feed::run_refresh(*this, job); });
}

json::Value Api::iniciar_base_dados() {
  store::iniciar_base_dados(db_path);
  return nullptr;
}

json::Value Api::obter_api_key() { return store::obter_api_key(db_path, platform_.credential_store()); }

json::Value Api::salvar_api_key(const json::Value& nova_chave) {
  store::salvar_api_key(db_path, platform_.credential_store(), nova_chave);
  // Reached only when the store call returned without throwing; the other saving operations answer
  // in the same way.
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

json::Value Api::carregar_colunas_com_cartoes() { return store::carregar_colunas_com_cartoes(db_path); }

json::Value Api::obter_layout_deck() { return store::obter_layout_deck(db_path); }

json::Value Api::salvar_layout_deck(const json::Value& layout) {
  store::salvar_layout_deck(db_path, layout);
  return true;
}

json::Value Api::abrir_link_externo(const json::Value& url) {
  // Tested before the type, so a value that counts as empty is answered with true and opens
  // nothing, instead of throwing.
  if (url.is_empty()) return true;
  if (!url.is_string()) throw std::invalid_argument("abrir_link_externo: the address must be text");
  platform_.open_in_browser(std::string(url.as_string()));
  return true;
}

json::Value Api::requisitar_scraper_tech(const json::Value& termo, const json::Value& cursor_id,
                                         const json::Value& eh_pesquisa) {
  return feed::requisitar_scraper_tech(request_, termo, cursor_id, eh_pesquisa);
}

json::Value Api::buscar_feed_perfil(const json::Value& username, const json::Value& id_coluna,
                                    const json::Value& cursor_id) {
  // The leading false asks for a profile, where buscar_na_rede passes true for a search. The
  // operation's own result is just true; nothing that was fetched is in it.
  feed::start_refresh(*this, {false, username, id_coluna, cursor_id});
  return true;
}

json::Value Api::buscar_na_rede(const json::Value& termo, const json::Value& id_coluna,
                                const json::Value& cursor_id) {
  feed::start_refresh(*this, {true, termo, id_coluna, cursor_id});
  return true;
}

json::Value Api::forcar_atualizacao_botao(const json::Value& titulo, const json::Value& id_coluna,
                                          const json::Value& eh_pesquisa) {
  // The choice rests on is_empty(), not on a boolean type, so a non-empty value of another type
  // also selects the search. titulo then serves as the search term, otherwise as the user name.
  if (!eh_pesquisa.is_empty()) return buscar_na_rede(titulo, id_coluna, "");
  return buscar_feed_perfil(titulo, id_coluna, "");
}

namespace {

// text cut to at most max code points, an ellipsis ending what was cut.
std::string at_most(std::string_view text, std::size_t max) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so only the first byte of each code point is
  // counted: "né" is 3 bytes but counts 2.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  if (count <= max) return std::string(text);
  // One place is kept for the ellipsis: with max 5, a text of 8 code points keeps 4 and ends up 5
  // long. max must be at least 1, or the subtraction wraps round.
  return text::slice_code_points(text, 0, max - 1) + "\u2026";
}

// Null gives an empty string; another non-text value throws, with what at the head of the message,
// as in "the title must be text".
std::string notification_text(const json::Value& value, const char* what) {
  if (value.is_null()) return {};
  if (!value.is_string()) throw std::invalid_argument(std::string(what) + " must be text");
  return std::string(value.as_string());
}

}  // namespace

json::Value Api::notificar_novas_postagens(const json::Value& id_coluna, const json::Value& titulo,
                                           const json::Value& texto) {
  // The id is the key a click hands back to show_notified_column, so null and empty are refused
  // here, though titulo and texto may be either.
  if (!id_coluna.is_string() || id_coluna.as_string().empty())
    throw std::invalid_argument("the column id must be text");
  platform_.notifier().notify(std::string(id_coluna.as_string()),
                              at_most(notification_text(titulo, "the title"), platform::kMaxNotificationSummary),
                              at_most(notification_text(texto, "the text"), platform::kMaxNotificationBody));
  return true;
}

namespace {

// One row of the bridge table: the name the page calls, the member function
// that runs it, and the values of its trailing arguments that may be left
// out. The number of arguments comes from the member function's type.
struct Operation {
  std::string_view name;
  std::size_t arity;
  // Belong to the last parameters, in parameter order. There must be no more of them than arity,
  // since call() subtracts the two unsigned sizes.
  json::Array defaults;
  // A plain function pointer is enough, as the lambda stored here captures nothing. The array
  // passed in must already hold arity values.
  json::Value (*run)(Api&, const json::Array&);
};

// Left undefined, so a member function of another shape, such as a const one or one with another
// return type, fails to compile when put in the table.
template <typename Method>
struct ArgumentCount;
template <typename... Args>
struct ArgumentCount<json::Value (Api::*)(Args...)> {
  static constexpr std::size_t value = sizeof...(Args);
};

// Spreads the array over the parameters: for arity 2, i is 0, 1 and the call becomes
// (api.*method)(args[0], args[1]).
template <auto method, std::size_t... i>
json::Value invoke(Api& api, const json::Array& args, std::index_sequence<i...>) {
  return (api.*method)(args[i]...);
}

template <auto method>
Operation operation(std::string_view name, json::Array defaults = {}) {
  constexpr std::size_t arity = ArgumentCount<decltype(method)>::value;
  return {name, arity, std::move(defaults), [](Api& api, const json::Array& args) {
            return invoke<method>(api, args, std::make_index_sequence<arity>());
          }};
}

// In the order the page's table lists them.
const std::vector<Operation>& operations() {
  // Built on first use, which the language makes safe when several threads arrive together, and
  // const afterwards, so concurrent calls can read it without a lock.
  static const std::vector<Operation> table = {
      operation<&Api::iniciar_base_dados>("iniciar_base_dados"),
      operation<&Api::obter_api_key>("obter_api_key"),
      operation<&Api::salvar_api_key>("salvar_api_key"),
      operation<&Api::salvar_tema>("salvar_tema"),
      operation<&Api::obter_tema>("obter_tema"),
      operation<&Api::obter_tamanho_fonte>("obter_tamanho_fonte"),
      operation<&Api::salvar_tamanho_fonte>("salvar_tamanho_fonte"),
      operation<&Api::salvar_coluna_banco>("salvar_coluna_banco"),
      operation<&Api::atualizar_cache_coluna>("atualizar_cache_coluna"),
      operation<&Api::remover_coluna_banco>("remover_coluna_banco"),
      operation<&Api::carregar_colunas_salvas>("carregar_colunas_salvas"),
      operation<&Api::carregar_colunas_com_cartoes>("carregar_colunas_com_cartoes"),
      operation<&Api::obter_layout_deck>("obter_layout_deck"),
      operation<&Api::salvar_layout_deck>("salvar_layout_deck"),
      operation<&Api::abrir_link_externo>("abrir_link_externo"),
      operation<&Api::requisitar_scraper_tech>("requisitar_scraper_tech", {"", false}),
      operation<&Api::buscar_feed_perfil>("buscar_feed_perfil", {""}),
      operation<&Api::buscar_na_rede>("buscar_na_rede", {""}),
      operation<&Api::forcar_atualizacao_botao>("forcar_atualizacao_botao"),
      operation<&Api::notificar_novas_postagens>("notificar_novas_postagens", {""}),
  };
  return table;
}

}  // namespace

// Taken from the table that call() searches, so a name listed here is one that call() accepts.
std::vector<std::string> Api::operation_names() {
  std::vector<std::string> names;
  for (const Operation& op : operations()) names.emplace_back(op.name);
  return names;
}

json::Value Api::call(std::string_view name, const json::Array& args) {
  for (const Operation& op : operations()) {
    if (op.name != name) continue;
    // requisitar_scraper_tech has arity 3 and 2 defaults, so it needs 1 argument and takes up to
    // 3.
    const std::size_t required = op.arity - op.defaults.size();
    if (args.size() < required || args.size() > op.arity) {
      throw std::invalid_argument(std::string(name) + ": expected " +
                                  (required == op.arity ? std::to_string(op.arity)
                                                        : std::to_string(required) + " to " +
                                                              std::to_string(op.arity)) +
                                  " arguments, got " + std::to_string(args.size()));
    }
    // A complete list is passed on as it is; only a shorter one is copied and extended.
    if (args.size() == op.arity) return op.run(*this, args);
    json::Array full = args;
    // Subtracting required lines the parameter up with its default: requisitar_scraper_tech called
    // with 2 arguments starts at i = 2 and takes defaults[1], which is false.
    for (std::size_t i = args.size(); i < op.arity; ++i) full.push_back(op.defaults[i - required]);
    return op.run(*this, full);
  }
  throw std::invalid_argument("unknown operation: " + std::string(name));
}

}  // namespace app
