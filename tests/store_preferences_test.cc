/*
 * Checks how preferences, the API key and the deck layout are saved and read back. Theme, font
 * size and layout are text rows in configuracoes, while the key goes to a credential store, played
 * by a fake, and only an older key can still sit in a row. Tests either save through the store and
 * look at the raw row with stored, or plant a row with store_raw and read it through the store, so
 * matching mistakes in writing and reading can't cancel out. The last test leaves the fixture and
 * works on a copy of an existing database.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/fake/fake_credential_store.h"
#include "store/schema.h"
#include "store/preferences.h"
#include "store_test_support.h"

namespace {

using store_test::query;
using store_test::TempDir;

// The framework builds a new object for each TEST_F, so every test starts with an empty database
// that has its tables and with an unused credential store.
class Preferences : public ::testing::Test {
 protected:
  void SetUp() override { store::iniciar_base_dados(db_); }

  // Gives nullopt both for a missing row and for a row holding NULL; a test that must tell them
  // apart counts rows instead. The name is pasted into the SQL, so it must not contain a quote.
  std::optional<std::string> stored(const std::string& chave) {
    auto rows = query(db_, "SELECT valor FROM configuracoes WHERE chave = '" + chave + "'");
    return rows.empty() ? std::nullopt : rows[0][0];
  }
  // The value is an SQL expression, not plain text, so callers add their own quotes and can also
  // pass NULL, a bare number or a char() call. REPLACE works through the primary key on chave: a
  // second call overwrites the first.
  void store_raw(const std::string& chave, const std::string& valor_sql) {
    query(db_, "INSERT OR REPLACE INTO configuracoes VALUES ('" + chave + "', " + valor_sql + ")");
  }

  TempDir dir_;
  // Built from dir_, and members are initialised in the order they are declared, so this has to
  // stay below it.
  std::string db_ = dir_ / "quorv.db";
  platform::FakeCredentialStore keys_;
};

// A missing row and a row holding NULL mean different things: the first gives the default "dark",
// the second, written by saving null, reads back as null.
TEST_F(Preferences, DefaultsOnlyWhenThereIsNoRow) {
  EXPECT_EQ(store::obter_tema(db_), json::Value("dark"));
  EXPECT_EQ(store::obter_tamanho_fonte(db_), 12);
  EXPECT_EQ(store::obter_api_key(db_, keys_), json::Value());
  store::salvar_tema(db_, nullptr);
  EXPECT_EQ(store_test::query(db_, "SELECT count(*) FROM configuracoes WHERE valor IS NULL")[0][0], "1");
  EXPECT_EQ(store::obter_tema(db_), json::Value());
}

// The kind of value is lost on the way: 14 is stored as "14" and reads back as a string, and true
// becomes "1". Floats keep a mark of what they were, so 2.0 stays "2.0". The lowest signed 64-bit
// integer is still accepted.
TEST_F(Preferences, ThemeIsStoredAsTextOfItsKind) {
  struct Case {
    const char* given;  // JSON
    std::optional<std::string> stored;
  } cases[] = {
      {R"("light")", "light"},
      {R"("")", ""},
      {R"("  spaced\u00e9 ")", "  spaced\xc3\xa9 "},
      {"14", "14"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"true", "1"},
      {"false", "0"},
      {"14.5", "14.5"},
      {"2.0", "2.0"},
      {"1e300", "1e+300"},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    store::salvar_tema(db_, json::parse(c.given));
    EXPECT_EQ(stored("tema"), c.stored) << c.given;
    EXPECT_EQ(store::obter_tema(db_), c.stored ? json::Value(*c.stored) : json::Value()) << c.given;
  }
}

// 9223372036854775808 is one above the largest signed 64-bit integer. It is refused rather than
// rounded to a float, and arrays and objects are refused too. The check comes before the write, so
// "light" survives each attempt.
TEST_F(Preferences, ThemeThatCantBeStoredFailsAndKeepsTheEarlierValue) {
  store::salvar_tema(db_, "light");
  for (const char* given : {"[1]", "{}", R"({"a": 1})", "9223372036854775808", "-99999999999999999999"}) {
    EXPECT_THROW(store::salvar_tema(db_, json::parse(given)), std::invalid_argument) << given;
    EXPECT_EQ(store::obter_tema(db_), json::Value("light")) << given;
  }
}

// Saving accepts every one of these values, even an array, and the error appears only on reading.
// A caller therefore can't take a successful save as proof that the size is usable.
TEST_F(Preferences, FontSizeSavedAnyWayReadsBackOnlyWhenDecimal) {
  struct Case {
    const char* given;  // JSON
    std::optional<std::int64_t> read;
  } cases[] = {
      {"14", 14},
      {R"("14")", 14},
      {R"(" 14 ")", 14},
      {"-3", -3},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {R"("14.5")", std::nullopt},
      {"14.5", std::nullopt},
      {"14.0", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[14]", std::nullopt},
      {R"({"a": 14})", std::nullopt},
  };
  for (const auto& c : cases) {
    store::salvar_tamanho_fonte(db_, json::parse(c.given));
    if (c.read) {
      EXPECT_EQ(store::obter_tamanho_fonte(db_), *c.read) << c.given;
    } else {
      // The second read shows that the first failure neither removed nor repaired the row;
      // otherwise the default of 12 could appear on the next call.
      EXPECT_THROW(store::obter_tamanho_fonte(db_), std::runtime_error) << c.given;
      EXPECT_THROW(store::obter_tamanho_fonte(db_), std::runtime_error) << "no default after " << c.given;
    }
  }
  // A bad value doesn't stick: the next good save replaces it.
  store::salvar_tamanho_fonte(db_, 16);
  EXPECT_EQ(store::obter_tamanho_fonte(db_), 16);
}

// The accepted form is optional white space, at most one sign, then decimal digits up to the end,
// within the signed 64-bit range. Leading zeros are allowed, so '007' gives 7, but a space after
// the sign isn't. A NULL row is an error here, not the default. The bare 14 becomes the text '14'
// on insertion, because the column has type TEXT.
TEST_F(Preferences, StoredFontSizeParsing) {
  struct Case {
    const char* stored;  // SQL literal
    std::optional<std::int64_t> read;
  } cases[] = {
      {"'14'", 14},
      {"'+14'", 14},
      {"'-14'", -14},
      {"'007'", 7},
      {"'\t14\n'", 14},
      {"' ' || char(160) || '14' || char(12288)", 14},  // no-break and ideographic space
      {"char(8203) || '14'", std::nullopt},              // zero-width space is not white space
      {"'-9223372036854775808'", std::numeric_limits<std::int64_t>::min()},
      {"'-9223372036854775809'", std::nullopt},
      {"14", 14},  // an integer value written by another tool
      {"''", std::nullopt},
      {"'   '", std::nullopt},
      {"'+'", std::nullopt},
      {"'- 14'", std::nullopt},
      {"'1 4'", std::nullopt},
      {"'1e3'", std::nullopt},
      {"'0x10'", std::nullopt},
      {"'1_4'", std::nullopt},
      {"'14abc'", std::nullopt},
      {"'++14'", std::nullopt},
      {"NULL", std::nullopt},
  };
  for (const auto& c : cases) {
    store_raw("tamanho_fonte", c.stored);
    if (c.read) {
      EXPECT_EQ(store::obter_tamanho_fonte(db_), *c.read) << c.stored;
    } else {
      EXPECT_THROW(store::obter_tamanho_fonte(db_), std::runtime_error) << c.stored;
    }
  }
}

// Only the ends are trimmed, so "abc 123" keeps its inner space. A key that is empty after
// trimming is still saved and reads back as an empty string, whereas a key that was never saved
// reads as null.
TEST_F(Preferences, KeyIsTrimmedAndKeptOutOfTheDatabase) {
  struct Case {
    std::string given, kept;
  } cases[] = {
      {"  abc123  ", "abc123"},
      {"\u00a0\tabc 123\u3000\n", "abc 123"},
      {"\u200babc", "\u200babc"},
      {"", ""},
      {" \u00a0 ", ""},
  };
  for (const auto& c : cases) {
    store::salvar_api_key(db_, keys_, c.given);
    EXPECT_EQ(keys_.entry(), c.kept);
    EXPECT_EQ(store::obter_api_key(db_, keys_), json::Value(c.kept));
  }
  store::salvar_api_key(db_, keys_, "sekrit-key-0451");
  EXPECT_EQ(query(db_, "SELECT count(*) FROM configuracoes")[0][0], "0");
  // Searching the raw bytes also covers freed pages and other remains that no SELECT would show.
  EXPECT_EQ(store_test::file_bytes(db_).find("sekrit-key-0451"), std::string::npos);
}

TEST_F(Preferences, KeyThatIsNotTextFailsAndChangesNothing) {
  store::salvar_api_key(db_, keys_, "old");
  for (const char* given : {"null", "12", "true", "[\"k\"]", R"({"k": 1})"}) {
    EXPECT_THROW(store::salvar_api_key(db_, keys_, json::parse(given)), std::invalid_argument) << given;
  }
  EXPECT_EQ(keys_.entry(), "old");
  // Only the first save was counted, so the refused values never reached the credential store;
  // comparing the entry alone would miss a write that was undone.
  EXPECT_EQ(keys_.writes(), 1);
}

TEST_F(Preferences, KeyLongerThanAnyRealKeyIsRefusedBeforeTheStore) {
  store::salvar_api_key(db_, keys_, "old");
  const std::string longest(platform::kMaxSecretBytes, 'k');
  // The limit applies after trimming: with its two spaces this key is two bytes over, yet it is
  // accepted.
  store::salvar_api_key(db_, keys_, " " + longest + " ");
  EXPECT_EQ(keys_.entry(), longest);
  try {
    store::salvar_api_key(db_, keys_, longest + "k");
    // Reached only when nothing was thrown; without it, a save that wrongly succeeds would skip
    // the catch block and go unnoticed.
    ADD_FAILURE() << "an oversized key was saved";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("4096 bytes"), std::string::npos) << e.what();
  }
  EXPECT_EQ(keys_.entry(), longest);
  EXPECT_EQ(keys_.writes(), 2);
}

// Walks one database through the move of the key out of its row. The credential store is written
// first and the row deleted afterwards, so a store that can't be reached leaves the old key
// readable. Once the row is gone there is nothing to fall back on.
TEST_F(Preferences, LegacyKeyRowIsReadUntilTheNextSaveDeletesIt) {
  store_raw("scraper_api_key", "'legacy-key'");
  EXPECT_EQ(store::obter_api_key(db_, keys_), json::Value("legacy-key"));
  EXPECT_EQ(stored("scraper_api_key"), "legacy-key");  // reading never moves it

  // An unreachable store: the save fails before anything is written.
  keys_.set_unreachable(true);
  try {
    store::salvar_api_key(db_, keys_, "new-key");
    ADD_FAILURE() << "saved into an unreachable store";
  } catch (const platform::CredentialStoreError& e) {
    // Whatever logs or displays this error would otherwise disclose the key.
    EXPECT_EQ(std::string(e.what()).find("new-key"), std::string::npos);
  }
  EXPECT_EQ(stored("scraper_api_key"), "legacy-key");
  EXPECT_EQ(store::obter_api_key(db_, keys_), json::Value("legacy-key"));
  EXPECT_EQ(store::api_key_for_request(db_, keys_), json::Value("legacy-key"));

  keys_.set_unreachable(false);
  store::salvar_api_key(db_, keys_, " new-key ");
  EXPECT_EQ(query(db_, "SELECT count(*) FROM configuracoes WHERE chave = 'scraper_api_key'")[0][0], "0");
  EXPECT_EQ(store::obter_api_key(db_, keys_), json::Value("new-key"));

  // Unreachable with no legacy row: null, but a request learns why.
  keys_.set_unreachable(true);
  EXPECT_EQ(store::obter_api_key(db_, keys_), json::Value());
  EXPECT_THROW(store::api_key_for_request(db_, keys_), platform::CredentialStoreError);
  keys_.set_unreachable(false);
  EXPECT_EQ(store::api_key_for_request(db_, keys_), json::Value("new-key"));
}

// With nothing in the credential store either, a NULL in the old row reads as null, not as an
// empty string.
TEST_F(Preferences, LegacyKeyRowHoldingNullReadsAsNull) {
  store_raw("scraper_api_key", "NULL");
  EXPECT_EQ(store::obter_api_key(db_, keys_), json::Value());
}

// An exception from this save doesn't mean that the key was lost: the credential store already
// holds it when the delete fails. The last read succeeds although the database has no tables, so
// an entry in the credential store is enough by itself.
TEST_F(Preferences, KeySavedWhenTheLegacyRowCantBeDeletedStaysInForce) {
  store_raw("scraper_api_key", "'legacy-key'");
  std::filesystem::remove(db_);  // the delete then finds no table
  EXPECT_THROW(store::salvar_api_key(db_, keys_, "new-key"), std::runtime_error);
  EXPECT_EQ(keys_.entry(), "new-key");
  EXPECT_EQ(store::obter_api_key(db_, keys_), json::Value("new-key"));
}

TEST_F(Preferences, LayoutIsKeptAsItsTextWithEveryMember) {
  EXPECT_EQ(store::obter_layout_deck(db_), json::Value());
  // Exact integers, negative zero, NaN, text outside ASCII and members the
  // store knows nothing about all come back as they went.
  const std::string text =
      R"({"ordem": ["b", "a"], "colunas": {"a": {"largura": "w", "intervalo": 15, "ultimo_ok": 1767225600123}}, )"
      R"("mutes": ["caf\u00e9 \ud83d\ude00"], "n": 123456789012345678901234567890, "z": -0.0, "x": NaN})";
  store::salvar_layout_deck(db_, json::parse(text));
  EXPECT_EQ(stored("layout_deck"), text);
  EXPECT_EQ(json::write(store::obter_layout_deck(db_)), text);
}

TEST_F(Preferences, LayoutThatIsNoObjectTooLargeOrTooDeepIsRefused) {
  const std::string kept = R"({"ordem": ["a"]})";
  store::salvar_layout_deck(db_, json::parse(kept));
  // The outer object counts as one level, hence depth - 1 arrays: nested(3) is {"a": [[]]}.
  auto nested = [](std::size_t depth) {
    return json::parse("{\"a\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}");
  };
  // The text around the padding takes 11 bytes, 9 before it and 2 after, so sized(20) holds nine
  // x's. The argument must be at least 11, or the unsigned subtraction wraps around.
  auto sized = [](std::size_t bytes) {
    json::Object o;
    o.append("pad", json::Value(std::string(bytes - 11, 'x')));   // {"pad": "..."}
    return json::Value(std::move(o));
  };
  // Confirms that arithmetic against the real writer and stops the test if it is off, since the
  // checks at the limit below would then prove nothing.
  ASSERT_EQ(json::write(sized(store::kMaxLayoutBytes)).size(), store::kMaxLayoutBytes);
  for (const json::Value& bad : {json::parse("[]"), json::parse(R"("x")"), json::Value(), json::Value(1),
                                 sized(store::kMaxLayoutBytes + 1), sized(2 * store::kMaxLayoutBytes),
                                 nested(store::kMaxLayoutDepth + 1), nested(10000)}) {
    EXPECT_THROW(store::salvar_layout_deck(db_, bad), std::invalid_argument);
    EXPECT_EQ(stored("layout_deck"), kept);
  }
  // Up to the limits is fine.
  store::salvar_layout_deck(db_, nested(store::kMaxLayoutDepth));
  store::salvar_layout_deck(db_, sized(store::kMaxLayoutBytes));
  EXPECT_EQ(stored("layout_deck")->size(), store::kMaxLayoutBytes);
}

// The planted row is JSON cut off inside an array. It must raise an error rather than read as
// null, which would make a damaged layout look like one that was never saved.
TEST_F(Preferences, UnreadableStoredLayoutFailsClearly) {
  store_raw("layout_deck", "'{\"ordem\": ['");
  try {
    store::obter_layout_deck(db_);
    ADD_FAILURE() << "read a broken layout";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("layout is not readable"), std::string::npos) << e.what();
  }
}

TEST(LegacyDatabase, FromBeforeTheKeyMovedKeepsItsRowsAndLosesOnlyTheKeyRow) {
  TempDir dir;
  std::string db = dir / "quorv.db";
  // The test deletes a row, so it works on a copy and leaves the sample database unchanged for the
  // next run.
  std::filesystem::copy_file(QUORVEL_SOURCE_DIR "/tests/testdata/store/legacy.db", db);
  platform::FakeCredentialStore keys;
  store::iniciar_base_dados(db);
  EXPECT_EQ(store::obter_api_key(db, keys), json::Value("legacy-0123456789abcdef"));
  EXPECT_EQ(store::obter_tema(db), json::Value("light"));
  EXPECT_EQ(store::obter_tamanho_fonte(db), 15);
  store::salvar_api_key(db, keys, "replacement");
  EXPECT_EQ(store::obter_api_key(db, keys), json::Value("replacement"));
  // Comparing the full list of names shows both that the key row is gone and that nothing else was
  // removed or added.
  EXPECT_EQ(query(db, "SELECT chave FROM configuracoes ORDER BY chave"),
            (std::vector<store_test::Row>{{"tamanho_fonte"}, {"tema"}}));
  EXPECT_EQ(query(db, "PRAGMA integrity_check")[0][0], "ok");
}

}  // namespace
