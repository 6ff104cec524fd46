// The store's operations as the page calls them: by name, with JSON
// arguments, through the bridge object.
#include <gtest/gtest.h>

#include <functional>

#include "app/api.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/fake/fake_env.h"
#include "platform/fake/fake_web_window.h"
#include "store_test_support.h"

namespace {

// One call in a script run on one program; `result` is the JSON text of the
// value it returns, or empty when the call must fail.
struct Step {
  const char* name;
  const char* args;
  const char* result;
};

class StoreThroughTheBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    app::ApiEnvironment env;
    env.platform = platform_.get();
    env.db_path = dir_ / "quorv.db";
    // Nothing listens there: no request can leave the machine.
    env.request.origin = "https://127.0.0.1:9";
    api_ = std::make_unique<app::Api>(std::move(env));
  }

  void run(const std::vector<Step>& script) {
    for (const auto& step : script) {
      std::string where = std::string(step.name) + step.args;
      json::Value args = json::parse(step.args);
      if (*step.result == '\0') {
        EXPECT_ANY_THROW(api_->call(step.name, args.as_array())) << where;
        continue;
      }
      try {
        EXPECT_EQ(json::write(api_->call(step.name, args.as_array())), step.result) << where;
      } catch (const std::exception& e) {
        ADD_FAILURE() << where << " failed: " << e.what();
      }
    }
  }

  store_test::TempDir dir_;
  std::unique_ptr<platform::FakeEnv> platform_ = std::make_unique<platform::FakeEnv>();
  std::unique_ptr<app::Api> api_;
};

TEST_F(StoreThroughTheBridge, Preferences) {
  run({
      {"obter_tema", "[]", R"("dark")"},
      {"obter_tamanho_fonte", "[]", "12"},
      {"obter_api_key", "[]", "null"},
      {"salvar_tema", "[null]", "true"},
      {"obter_tema", "[]", "null"},
      {"salvar_tema", "[14]", "true"},
      {"obter_tema", "[]", R"("14")"},
      {"salvar_tema", "[true]", "true"},
      {"obter_tema", "[]", R"("1")"},
      {"salvar_tema", "[[1]]", ""},
      {"salvar_tema", R"([{"a": 1}])", ""},
      {"salvar_tema", "[99999999999999999999]", ""},
      {"obter_tema", "[]", R"("1")"},
      {"salvar_tamanho_fonte", "[14]", "true"},
      {"obter_tamanho_fonte", "[]", "14"},
      {"salvar_tamanho_fonte", R"([" 15 "])", "true"},
      {"obter_tamanho_fonte", "[]", "15"},
      {"salvar_tamanho_fonte", R"(["14.5"])", "true"},
      {"obter_tamanho_fonte", "[]", ""},
      {"salvar_tamanho_fonte", "[null]", "true"},
      {"obter_tamanho_fonte", "[]", ""},
      {"obter_tamanho_fonte", "[]", ""},
      {"salvar_tamanho_fonte", R"(["-3"])", "true"},
      {"obter_tamanho_fonte", "[]", "-3"},
      {"salvar_api_key", R"([" \u00a0key-1\u3000"])", "true"},
      {"obter_api_key", "[]", R"("key-1")"},
      {"salvar_api_key", R"(["   "])", "true"},
      {"obter_api_key", "[]", R"("")"},
      {"salvar_api_key", "[1]", ""},
      {"salvar_api_key", "[null]", ""},
      {"obter_api_key", "[]", R"("")"},
  });
}

TEST_F(StoreThroughTheBridge, Columns) {
  run({
      {"carregar_colunas_salvas", "[]", "[]"},
      {"salvar_coluna_banco", R"(["A", "nasa", false])", "true"},
      {"salvar_coluna_banco", R"(["B", "rust", "yes"])", "true"},
      {"salvar_coluna_banco", R"(["C", "x", "0"])", "true"},
      {"salvar_coluna_banco", R"(["A", "other", true])", "true"},
      {"salvar_coluna_banco", R"(["D", null, true])", "true"},
      {"salvar_coluna_banco", R"([null, "t", true])", ""},
      {"salvar_coluna_banco", R"([[1], "t", true])", ""},
      {"remover_coluna_banco", R"(["B"])", "true"},
      {"salvar_coluna_banco", R"(["B", "rust", 1])", "true"},
      {"atualizar_cache_coluna", R"(["C", [{"text": "caf\u00e9"}]])", "true"},
      {"atualizar_cache_coluna", R"(["ghost", []])", "true"},
      {"salvar_coluna_banco", R"([7, 8, ""])", "true"},
      {"atualizar_cache_coluna", R"(["7", [1]])", "true"},
      {"carregar_colunas_salvas", "[]",
       R"([{"id": "A", "titulo": "nasa", "eh_pesquisa": false, "cache": ""}, )"
       R"({"id": "C", "titulo": "x", "eh_pesquisa": true, "cache": "[{\"text\": \"caf\\u00e9\"}]"}, )"
       R"({"id": "B", "titulo": "rust", "eh_pesquisa": true, "cache": ""}, )"
       R"({"id": "7", "titulo": "8", "eh_pesquisa": false, "cache": "[1]"}])"},
      // The same rows with each saved copy read: none yet, the cards, and
      // a copy that is no list (another program's text, a copy cut short).
      {"carregar_colunas_com_cartoes", "[]",
       R"([{"id": "A", "titulo": "nasa", "eh_pesquisa": false, "cartoes": null}, )"
       R"({"id": "C", "titulo": "x", "eh_pesquisa": true, "cartoes": [{"text": "caf\u00e9"}]}, )"
       R"({"id": "B", "titulo": "rust", "eh_pesquisa": true, "cartoes": null}, )"
       R"({"id": "7", "titulo": "8", "eh_pesquisa": false, "cartoes": [1]}])"},
      {"carregar_colunas_com_cartoes", "[1]", ""},
      {"remover_coluna_banco", "[7]", "true"},
      {"remover_coluna_banco", R"(["A"])", "true"},
      {"remover_coluna_banco", R"(["A"])", "true"},
      {"carregar_colunas_salvas", "[]",
       R"([{"id": "C", "titulo": "x", "eh_pesquisa": true, "cache": "[{\"text\": \"caf\\u00e9\"}]"}, )"
       R"({"id": "B", "titulo": "rust", "eh_pesquisa": true, "cache": ""}])"},
  });
}

TEST_F(StoreThroughTheBridge, DeckLayout) {
  run({
      {"obter_layout_deck", "[]", "null"},
      {"salvar_layout_deck", R"([{"ordem": ["q1", "q2"], "mutes": [], "id": 98765432109876543210}])", "true"},
      {"salvar_layout_deck", "[[]]", ""},
      {"salvar_layout_deck", "[null]", ""},
      {"salvar_layout_deck", "[]", ""},
      {"salvar_layout_deck", R"([{}, {}])", ""},
      {"obter_layout_deck", "[]", R"({"ordem": ["q1", "q2"], "mutes": [], "id": 98765432109876543210})"},
      {"obter_layout_deck", "[1]", ""},
  });
}

// A refresh that can't have the key still pushes its empty page, and then
// says why: a locked (or silent) keyring is not a missing key.
TEST_F(StoreThroughTheBridge, RefreshTellsALockedKeyringFromNoKey) {
  // A detached worker may still be returning from its last push when the
  // test ends: what it uses is kept to the end of the process.
  static auto* kept = new std::vector<std::unique_ptr<app::Api>>();
  static auto* kept_platforms = new std::vector<std::unique_ptr<platform::FakeEnv>>();
  static auto* kept_window = new platform::FakeWebWindow();
  platform::FakeWebWindow& window = *kept_window;
  api_->janela_principal = &window;
  for (bool locked : {false, true}) {
    platform_->keys.set_unreachable(locked);
    std::size_t before = window.scripts().size();
    api_->call("buscar_feed_perfil", json::parse(R"(["@a", "c1"])").as_array());
    ASSERT_TRUE(window.wait_for_scripts(before + 2, std::chrono::seconds(10)));
    std::vector<std::string> scripts = window.scripts();
    EXPECT_EQ(scripts[before],
              R"(renderizarFeedPerfil({"id_coluna": "c1", "username": "@a", "tweets": [], "append": false}))");
    const std::string& status = scripts[before + 1];
    EXPECT_NE(status.find(locked ? R"("estado": "chave_bloqueada")" : R"("estado": "sem_chave")"), std::string::npos)
        << status;
  }
  kept->push_back(std::move(api_));
  kept_platforms->push_back(std::move(platform_));
}

// The refresh worker runs where the program's start_worker puts it: here,
// on the test's thread, when the test says.
TEST_F(StoreThroughTheBridge, RefreshRunsWhereTheWorkerIsStarted) {
  std::vector<std::function<void()>> started;
  app::ApiEnvironment env;
  env.platform = platform_.get();
  env.db_path = dir_ / "quorv.db";
  env.request.origin = "https://127.0.0.1:9";
  env.start_worker = [&started](std::function<void()> work) { started.push_back(std::move(work)); };
  app::Api api(std::move(env));
  platform::FakeWebWindow window;
  api.janela_principal = &window;
  api.call("forcar_atualizacao_botao", json::parse(R"(["q", "c9", true])").as_array());
  ASSERT_EQ(started.size(), 1u);
  window.run_posted();
  EXPECT_TRUE(window.scripts().empty()) << "nothing ran before the worker";
  started[0]();
  ASSERT_TRUE(window.wait_for_scripts(2, std::chrono::seconds(10)));
  EXPECT_EQ(window.scripts()[0],
            R"(renderizarFeedPerfil({"id_coluna": "c9", "username": "q", "tweets": [], "append": false}))");
}

}  // namespace
