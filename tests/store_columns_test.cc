/*
 * Checks how saved columns are written, listed and removed, each test on a SQLite file in a
 * temporary folder of its own. Values go in through the store functions and are then compared in
 * two ways: as the JSON the store lists, and as the raw table contents read by a plain query. Some
 * tests insert rows by SQL instead, or start from a ready-made database file, to check how the
 * store reads data it did not write itself.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "json/reader.h"
#include "json/writer.h"
#include "store/columns.h"
#include "store/schema.h"
#include "store_test_support.h"

namespace {

using store_test::query;
using store_test::Row;
using store_test::TempDir;

class Columns : public ::testing::Test {
 protected:
  void SetUp() override { store::iniciar_base_dados(db_); }

  // "id|titulo|eh_pesquisa|cache" per row, row-id order, as listed.
  std::vector<std::string> listed() {
    // Each entry is the record's JSON text, so a comparison also covers the order of the members
    // and the type of each value.
    std::vector<std::string> out;
    json::Value colunas = store::carregar_colunas_salvas(db_);
    for (const auto& c : colunas.as_array()) out.push_back(json::write(c));
    return out;
  }
  // Reads the table without the store's listing code, so a test can tell what was stored from how
  // it is presented.
  std::vector<Row> rows() { return query(db_, "SELECT id, titulo, eh_pesquisa, cache_dados FROM colunas ORDER BY rowid"); }

  TempDir dir_;
  // Built from dir_, so it has to be declared after it: members are initialised in declaration
  // order.
  std::string db_ = dir_ / "quorv.db";
};

TEST_F(Columns, ListsSavedColumnsAsRecordsInInsertionOrder) {
  EXPECT_EQ(store::carregar_colunas_salvas(db_), json::Value(json::Array{}));
  store::salvar_coluna_banco(db_, "A", "nasa", false);
  store::salvar_coluna_banco(db_, "B", "rust lang", true);
  store::salvar_coluna_banco(db_, "C", "@someone", 0);
  store::remover_coluna_banco(db_, "B");
  // Saving B again gives it a new row at the end, so the order becomes A, C, B. The kinds given as
  // 0 and "yes" come back as false and true.
  store::salvar_coluna_banco(db_, "B", "rust lang", "yes");
  EXPECT_EQ(listed(), (std::vector<std::string>{
                          R"({"id": "A", "titulo": "nasa", "eh_pesquisa": false, "cache": ""})",
                          R"({"id": "C", "titulo": "@someone", "eh_pesquisa": false, "cache": ""})",
                          R"({"id": "B", "titulo": "rust lang", "eh_pesquisa": true, "cache": ""})",
                      }));
}

TEST_F(Columns, SavingAnExistingIdChangesNothing) {
  store::salvar_coluna_banco(db_, "A", "first", true);
  store::atualizar_cache_coluna(db_, "A", json::parse(R"([{"id": "1"}])"));
  // The id is taken, so title, kind and cache all keep their first values. Replacing the row
  // instead would lose the saved cards.
  store::salvar_coluna_banco(db_, "A", "second", false);
  EXPECT_EQ(rows(), (std::vector<Row>{{"A", "first", "1", R"([{"id": "1"}])"}}));
}

// A string counts by its length and not its meaning, so "0" and "false" are stored as 1, and so is
// [0], a list with one element. Zero in either number form, null and empty strings, lists or
// objects give 0.
TEST_F(Columns, KindIsStoredByEmptiness) {
  struct Case {
    const char* given;  // JSON
    const char* stored;
  } cases[] = {
      {R"("yes")", "1"}, {"1", "1"},   {"true", "1"}, {R"("0")", "1"}, {R"("false")", "1"}, {"[0]", "1"},
      {"-0.5", "1"},     {"false", "0"}, {"0", "0"},  {R"("")", "0"},  {"null", "0"},       {"[]", "0"},
      {"{}", "0"},       {"0.0", "0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs a new id: saving under a used one would change nothing, and the query would
    // return the previous case's kind.
    std::string id = "col-" + std::to_string(n++);
    store::salvar_coluna_banco(db_, id, "t", json::parse(c.given));
    EXPECT_EQ(query(db_, "SELECT eh_pesquisa FROM colunas WHERE id = '" + id + "'")[0][0], c.stored) << c.given;
  }
}

TEST_F(Columns, NumbersAndBooleansNameColumnsByTheirText) {
  struct Case {
    const char* given;  // JSON
    const char* stored;
  } cases[] = {
      {"42", "42"}, {"-7", "-7"}, {"true", "1"}, {"false", "0"}, {"1.5", "1.5"}, {"2.0", "2.0"},
      {"9223372036854775807", "9223372036854775807"},
  };
  for (const auto& c : cases) {
    json::Value id = json::parse(c.given);
    store::salvar_coluna_banco(db_, id, id, false);
    auto found = query(db_, std::string("SELECT id, titulo, typeof(id) FROM colunas WHERE id = '") + c.stored + "'");
    ASSERT_EQ(found.size(), 1u) << c.given;
    EXPECT_EQ(found[0], (Row{c.stored, c.stored, "text"})) << c.given;
    // Removal gets the original JSON value, not the stored text, so it has to convert the id in
    // the same way to find the row.
    store::remover_coluna_banco(db_, id);
    EXPECT_TRUE(rows().empty()) << c.given;
  }
  // 1, "1" and true are one column.
  store::salvar_coluna_banco(db_, 1, "one", false);
  store::salvar_coluna_banco(db_, "1", "other", false);
  // All three saves mean id "1". The first creates the row and the other two leave it alone, which
  // is why the title stays "one"; the cache update by true then lands on that same row.
  store::salvar_coluna_banco(db_, true, "other", false);
  store::atualizar_cache_coluna(db_, true, json::parse("[]"));
  EXPECT_EQ(rows(), (std::vector<Row>{{"1", "one", "0", "[]"}}));
  EXPECT_EQ(listed()[0], R"({"id": "1", "titulo": "one", "eh_pesquisa": false, "cache": "[]"})");
  store::remover_coluna_banco(db_, "1");
  EXPECT_TRUE(rows().empty());
}

TEST_F(Columns, ValuesThatCantBeStoredFailAndWriteNothing) {
  store::salvar_coluna_banco(db_, "A", "nasa", false);
  // Lists and objects have no text form here, and the two integers lie one step outside the signed
  // 64-bit range, whose limits are 9223372036854775807 and -9223372036854775808.
  for (const char* bad : {"[1]", "{}", R"({"a": "b"})", "9223372036854775808", "-9223372036854775809"}) {
    json::Value v = json::parse(bad);
    EXPECT_THROW(store::salvar_coluna_banco(db_, v, "t", false), std::invalid_argument) << bad;
    EXPECT_THROW(store::salvar_coluna_banco(db_, "B", v, false), std::invalid_argument) << bad;
    EXPECT_THROW(store::atualizar_cache_coluna(db_, v, json::parse("[]")), std::invalid_argument) << bad;
    EXPECT_THROW(store::remover_coluna_banco(db_, v), std::invalid_argument) << bad;
  }
  // Column A was saved beforehand, so this shows both that no row was added and that the existing
  // one was not touched.
  EXPECT_EQ(rows(), (std::vector<Row>{{"A", "nasa", "0", ""}}));
}

TEST_F(Columns, NullTitleStoresNothingAndNullIdIsRefused) {
  store::salvar_coluna_banco(db_, "A", nullptr, true);  // returns normally
  EXPECT_TRUE(rows().empty());
  // Caught by hand instead of with EXPECT_THROW because the message is checked as well: it has to
  // mention null.
  try {
    store::salvar_coluna_banco(db_, nullptr, "nasa", false);
    ADD_FAILURE() << "a null id was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("null"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(rows().empty());
  // Updating or removing by null finds nothing.
  store::salvar_coluna_banco(db_, "A", "nasa", false);
  store::atualizar_cache_coluna(db_, nullptr, json::parse("[1]"));
  store::remover_coluna_banco(db_, nullptr);
  EXPECT_EQ(rows(), (std::vector<Row>{{"A", "nasa", "0", ""}}));
}

TEST_F(Columns, CacheIsTheAsciiJsonTextOfTheListAndNeedsARow) {
  // No column has this id, and updating its cache must not create one.
  store::atualizar_cache_coluna(db_, "ghost", json::parse("[1, 2]"));
  EXPECT_TRUE(rows().empty());

  store::salvar_coluna_banco(db_, "A", "nasa", false);
  json::Value cards = json::parse(R"([{"id": "1", "text": "café 🚀 \u2028", "likes": 12}, {"n": 0.5}])");
  store::atualizar_cache_coluna(db_, "A", cards);
  std::string cache = *rows()[0][3];
  // Every character outside ASCII is written as an escape. The rocket, U+1F680, needs a surrogate
  // pair: 0xF680 remains after taking off 0x10000, its top ten bits 0x3D give d83d and its low ten
  // bits 0x280 give de80.
  EXPECT_EQ(cache, R"([{"id": "1", "text": "caf\u00e9 \ud83d\ude80 \u2028", "likes": 12}, {"n": 0.5}])");
  // The loop variable is unsigned because a signed char holding a byte of 0x80 or more would be
  // negative and pass the check.
  for (unsigned char c : cache) EXPECT_LT(c, 0x80);
  // Listed unchanged, as text.
  json::Value colunas = store::carregar_colunas_salvas(db_);
  EXPECT_EQ(colunas.as_array()[0].as_object().find("cache")->as_string(), cache);
  // Whatever the value is, it is written as given; the last write wins.
  store::atualizar_cache_coluna(db_, "A", "not a list");
  EXPECT_EQ(*rows()[0][3], R"("not a list")");
  // This variant stores the text as it stands, whereas the call above encoded its string as JSON
  // and so added quotes.
  store::atualizar_cache_coluna_texto(db_, "A", "[]");
  EXPECT_EQ(*rows()[0][3], "[]");
}

TEST_F(Columns, ListsValuesAnotherProgramStoredAsTheyAre) {
  // The engine keeps what the column's affinity can't make a number ('abc',
  // x'00') as it was given, and turns '0.5' into a number.
  struct Case {
    const char* eh_pesquisa_sql;
    bool search;
  } cases[] = {
      {"0.5", true}, {"'0.5'", true}, {"-0.0", false}, {"2", true}, {"0", false}, {"'0'", false},
      {"'abc'", true}, {"''", false}, {"x'00'", true}, {"x''", false}, {"1e-300", true},
  };
  // A stored '0' becomes the number 0 and lists as false, though saving the string "0" through the
  // store gives 1. A blob counts by its length, so x'00' is true and x'' false, and 1e-300 is true
  // because it is not rounded to zero.
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "r" + std::to_string(n++);
    query(db_, "INSERT INTO colunas VALUES ('" + id + "', 't', " + c.eh_pesquisa_sql + ", '')");
    // Kept in a variable because find returns a pointer into it. The row just inserted is the last
    // one listed.
    const json::Value colunas = store::carregar_colunas_salvas(db_);
    EXPECT_EQ(*colunas.as_array().back().as_object().find("eh_pesquisa"), json::Value(c.search)) << c.eh_pesquisa_sql;
  }
  query(db_, "INSERT INTO colunas VALUES ('nulo', 't', 1, NULL)");
  EXPECT_EQ(listed().back(), R"({"id": "nulo", "titulo": "t", "eh_pesquisa": true, "cache": null})");
}

TEST_F(Columns, ListsSavedCopiesReadForTheDeck) {
  // What another program, or a write cut short, may have left: only a JSON
  // array is a list of cards; NaN and Infinity are read as our writer
  // writes them.
  struct Case {
    const char* cache_sql;
    // Three outcomes are told apart: null when there is no copy (NULL or empty text), false when
    // the text is not a JSON array, and otherwise the array itself. A JSON string whose content
    // looks like an array still gives false.
    const char* cartoes;
  } cases[] = {
      {"NULL", "null"},
      {"''", "null"},
      {"'[]'", "[]"},
      {R"('[{"id": "1", "text": "caf\u00e9"}, NaN, -Infinity]')", R"([{"id": "1", "text": "caf\u00e9"}, NaN, -Infinity])"},
      {"'  [1]  '", "[1]"},
      {R"('{"id": "1"}')", "false"},
      {R"('"[1]"')", "false"},
      {"'[1, 2'", "false"},
      {"'not json'", "false"},
      {"x'5b315d'", "[1]"},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so the single record listed belongs to the row inserted next.
    query(db_, "DELETE FROM colunas");
    query(db_, std::string("INSERT INTO colunas VALUES ('a', 't', 0, ") + c.cache_sql + ")");
    const json::Value colunas = store::carregar_colunas_com_cartoes(db_);
    ASSERT_EQ(colunas.as_array().size(), 1u);
    EXPECT_EQ(json::write(colunas.as_array()[0]),
              std::string(R"({"id": "a", "titulo": "t", "eh_pesquisa": false, "cartoes": )") + c.cartoes + "}")
        << c.cache_sql;
  }
}

TEST(ColumnsLegacyDatabase, ListsRowsWrittenByTheSqliteToolUnchanged) {
  TempDir dir;
  std::string db = dir / "quorv.db";
  // Works on a copy because the test removes a row. The set-up call that follows runs on a
  // database that already has its tables, and must leave the rows as they are.
  std::filesystem::copy_file(QUORVEL_SOURCE_DIR "/tests/testdata/store/legacy.db", db);
  store::iniciar_base_dados(db);
  json::Value listed = store::carregar_colunas_salvas(db);
  EXPECT_EQ(json::write(listed),
            R"([{"id": "col-1", "titulo": "nasa", "eh_pesquisa": false, "cache": ""}, )"
            R"({"id": "col-2", "titulo": "rust lang", "eh_pesquisa": true, "cache": "[{\"id\": \"1\", \"text\": \"caf\\u00e9\"}]"}, )"
            R"({"id": "7", "titulo": "seven", "eh_pesquisa": false, "cache": ""}])");
  // The number 7 matches the row whose id is the text "7", so two of the three rows remain.
  store::remover_coluna_banco(db, 7);
  EXPECT_EQ(store::carregar_colunas_salvas(db).as_array().size(), 2u);
}

}  // namespace
