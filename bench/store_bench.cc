// Cost of one store operation as the page or a refresh worker meets it: each
// opens its own connection to a database file on disk, runs, and closes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "json/value.h"
#include "json/writer.h"
#include "store/columns.h"
#include "store/schema.h"
#include "store/preferences.h"

namespace {

class Database {
 public:
  Database() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    path_ = dir_ + "/quorv.db";
    store::iniciar_base_dados(path_);
  }
  ~Database() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

// A first page of cards as the refresh caches it: 20 cards of eleven fields.
json::Value cards(int n) {
  json::Array list;
  for (int i = 0; i < n; ++i) {
    json::Object card;
    card.append("id", std::to_string(1800000000000000000LL + i));
    card.append("name", "Some Name");
    card.append("handle", "@somename");
    card.append("avatar", "https://unavatar.io/x/somename");
    card.append("text", std::string(200, 'x') + " caf\xc3\xa9");
    card.append("midia_url", "");
    card.append("link_post", "https://x.com/somename/status/1");
    card.append("time", "2026-12-16 02:00");
    card.append("replies", 3);
    card.append("rts", 14);
    card.append("likes", 159);
    list.push_back(json::Value(std::move(card)));
  }
  return json::Value(std::move(list));
}

void BM_ObterTema(benchmark::State& state) {
  Database db;
  store::salvar_tema(db.path(), "light");
  for (auto _ : state) benchmark::DoNotOptimize(store::obter_tema(db.path()));
}
BENCHMARK(BM_ObterTema);

void BM_SalvarTema(benchmark::State& state) {
  Database db;
  int turn = 0;
  for (auto _ : state) store::salvar_tema(db.path(), (turn ^= 1) ? "light" : "dark");
}
BENCHMARK(BM_SalvarTema);

void BM_AtualizarCacheColuna(benchmark::State& state) {
  Database db;
  store::salvar_coluna_banco(db.path(), "c1", "nasa", false);
  // Two texts in turn: the engine skips writing a row that did not change.
  std::string texts[2] = {json::write(cards(20)), json::write(cards(19))};
  int turn = 0;
  for (auto _ : state) store::atualizar_cache_coluna_texto(db.path(), "c1", texts[turn ^= 1]);
}
BENCHMARK(BM_AtualizarCacheColuna);

// The deck at start-up: every column with its cached page.
void BM_CarregarColunasSalvas(benchmark::State& state) {
  Database db;
  std::string text = json::write(cards(20));
  for (int i = 0; i < state.range(0); ++i) {
    std::string id = "c" + std::to_string(i);
    store::salvar_coluna_banco(db.path(), id, "title", i % 2);
    store::atualizar_cache_coluna_texto(db.path(), id, text);
  }
  for (auto _ : state) benchmark::DoNotOptimize(store::carregar_colunas_salvas(db.path()));
}
BENCHMARK(BM_CarregarColunasSalvas)->Arg(10)->Arg(50);

// The deck's layout as the page writes it after a move or a refresh, and
// reads it at start-up: n columns with their settings and success times.
json::Value layout(int n, int turn) {
  json::Array colunas;
  for (int i = 0; i < n; ++i) {
    json::Object e;
    e.append("id", "q" + std::to_string(1000000 + i));
    e.append("largura", "m");
    e.append("intervalo", 5);
    e.append("ultimo_sucesso", std::int64_t{1797400000000} + i + turn);
    colunas.push_back(json::Value(std::move(e)));
  }
  json::Object o;
  o.append("colunas", json::Value(std::move(colunas)));
  return json::Value(std::move(o));
}

void BM_SalvarLayoutDeck(benchmark::State& state) {
  Database db;
  json::Value layouts[2] = {layout(static_cast<int>(state.range(0)), 0), layout(static_cast<int>(state.range(0)), 1)};
  int turn = 0;
  for (auto _ : state) store::salvar_layout_deck(db.path(), layouts[turn ^= 1]);
}
BENCHMARK(BM_SalvarLayoutDeck)->Arg(20);

void BM_ObterLayoutDeck(benchmark::State& state) {
  Database db;
  store::salvar_layout_deck(db.path(), layout(static_cast<int>(state.range(0)), 0));
  for (auto _ : state) benchmark::DoNotOptimize(store::obter_layout_deck(db.path()));
}
BENCHMARK(BM_ObterLayoutDeck)->Arg(20);

}  // namespace

BENCHMARK_MAIN();
