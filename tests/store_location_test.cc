/*
 * Runs the data folder lookup and the schema creation against real temporary folders and real
 * SQLite files. The path tests point HOME at a scratch folder, call get_db_path and then look at
 * the file system. The schema tests give iniciar_base_dados a path in a scratch folder and inspect
 * the result through query, which opens a connection of its own. HOME, the umask and the working
 * directory belong to the whole process, so the tests depend on running one after another and on
 * restoring what they change.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/fake/fake_env.h"
#include "platform/posix/posix.h"
#include "store/columns.h"
#include "store/data_dir.h"
#include "store/schema.h"
#include "store/preferences.h"
#include "store_test_support.h"

namespace {

using store_test::query;
using store_test::ScopedEnv;
using store_test::TempDir;
namespace fs = std::filesystem;

// The real home directory and folders of this system, as the program's own
// platform has them.
platform::FakeEnv fake_env;

// umask() can't be read without being set: the call installs the new mask and returns the earlier
// one, which is kept here for the destructor to put back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// Every trailing slash goes, not just one, so "/" shrinks to an empty string. Appending
// "/Documents" to that still gives an absolute path.
TEST(HomeDirectory, ComesFromHomeWithoutTrailingSlashElseTheAccount) {
  struct Case {
    const char* home;
    std::string expected;
  } cases[] = {
      {"/srv/someone", "/srv/someone"},
      {"/srv/someone/", "/srv/someone"},
      {"/srv/someone//", "/srv/someone"},
      {"/", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(platform::posix::home_directory(), c.expected) << c.home;
  }
  // A null value makes ScopedEnv remove the variable, which forces the lookup in the account
  // entry. The result depends on the machine, so only its general form is checked.
  ScopedEnv unset("HOME", nullptr);
  std::string account = platform::posix::home_directory();
  EXPECT_FALSE(account.empty());
  EXPECT_NE(account, "~");  // this account has an entry
}

TEST(GetDbPath, CreatesDocumentsAndDataFolderUnderHomeWithModesLessTheUmask) {
  // Traced for the three masks: 0777 & ~022 is 0755, 0777 & ~077 is 0700, and a zero mask leaves
  // 0777. Each pass needs a new home, because folders left by an earlier pass would keep their old
  // modes.
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    TempDir home;
    ScopedEnv env("HOME", home.path().c_str());
    ScopedUmask umask_for_test(mask);
    EXPECT_EQ(store::get_db_path(fake_env), home / "Documents/Quorvel_Data/quorv.db");
    EXPECT_EQ(store_test::file_mode(home / "Documents"), 0777 & ~mask);
    EXPECT_EQ(store_test::file_mode(home / "Documents/Quorvel_Data"), 0777 & ~mask);
    EXPECT_FALSE(fs::exists(home / "Documents/Quorvel_Data/quorv.db"));  // the folder only
  }
}

TEST(GetDbPath, UsesExistingFoldersAndLinksToFolders) {
  TempDir home;
  TempDir elsewhere;
  ScopedEnv env("HOME", home.path().c_str());
  fs::create_directory(home / "Documents");
  // The data folder is a link to a second scratch folder, so the returned path keeps the link's
  // name while the database file lands in the target.
  fs::create_directory_symlink(elsewhere.path(), home / "Documents/Quorvel_Data");
  std::string path = store::get_db_path(fake_env);
  EXPECT_EQ(path, home / "Documents/Quorvel_Data/quorv.db");
  store::iniciar_base_dados(path);
  EXPECT_TRUE(fs::exists(elsewhere / "quorv.db"));
  EXPECT_TRUE(fs::is_symlink(home / "Documents/Quorvel_Data"));
}

TEST(GetDbPath, FailsOnABrokenLinkOrAFileInTheWay) {
  {
    TempDir home;
    ScopedEnv env("HOME", home.path().c_str());
    fs::create_directory(home / "Documents");
    // The link itself exists but its target doesn't. Since exists() follows links, the last check
    // of this block proves that the target wasn't created on the way to the error.
    fs::create_symlink(home / "nowhere", home / "Documents/Quorvel_Data");
    EXPECT_THROW(store::get_db_path(fake_env), std::runtime_error);
    EXPECT_FALSE(fs::exists(home / "nowhere"));
  }
  {
    // Documents is a file: the folder can't be made under it.
    TempDir home;
    ScopedEnv env("HOME", home.path().c_str());
    std::ofstream(home / "Documents") << "not a folder";
    EXPECT_THROW(store::get_db_path(fake_env), std::runtime_error);
  }
  {
    // The data folder's own path is a file: nothing is created, and the
    // database then can't be opened.
    TempDir home;
    ScopedEnv env("HOME", home.path().c_str());
    fs::create_directory(home / "Documents");
    std::ofstream(home / "Documents/Quorvel_Data") << "not a folder";
    // Unlike the two cases above, the lookup returns normally here, so a returned path is no proof
    // of a usable folder. The error comes only when the database is opened.
    std::string path = store::get_db_path(fake_env);
    EXPECT_TRUE(fs::is_regular_file(home / "Documents/Quorvel_Data"));
    EXPECT_THROW(store::iniciar_base_dados(path), std::runtime_error);
  }
}

TEST(GetDbPath, WithoutAnyHomeIsRelativeToTheWorkingDirectory) {
  // Only reachable when the account has no entry; check the path form the
  // folder creation then gets by running it from a scratch directory.
  TempDir work;
  // The working directory has to be put back before the scratch folder is deleted, or later tests
  // would run in a folder that no longer exists. The checks in between are EXPECT, not ASSERT, so
  // a failed one still reaches the restoring line.
  fs::path previous = fs::current_path();
  fs::current_path(work.path());
  // No shell is involved, so "~" isn't expanded: it is an ordinary folder name, created inside the
  // working directory.
  ScopedEnv env("HOME", "~");
  EXPECT_EQ(store::get_db_path(fake_env), "~/Documents/Quorvel_Data/quorv.db");
  EXPECT_TRUE(fs::is_directory(work / "~/Documents/Quorvel_Data"));
  fs::current_path(previous);
}

// Lists the schema in creation order, one line per entry. SQLite keeps no SQL text for the indexes
// it makes by itself, so their NULL is shown as "-"; type and name are never NULL and are read
// without a check.
std::string schema_of(const std::string& db) {
  std::string out;
  for (const auto& row : query(db, "SELECT type, name, sql FROM sqlite_master ORDER BY rowid")) {
    out += *row[0] + " " + *row[1] + ": " + row[2].value_or("-") + "\n";
  }
  return out;
}

// SQLite stores the text of the CREATE statement, so even a harmless change of spacing or column
// order in the schema fails here. Each TEXT PRIMARY KEY brings one automatic index.
TEST(IniciarBaseDados, CreatesExactlyTheTwoTablesConfiguracoesFirst) {
  TempDir dir;
  std::string db = dir / "quorv.db";
  store::iniciar_base_dados(db);
  EXPECT_EQ(schema_of(db),
            "table configuracoes: CREATE TABLE configuracoes (chave TEXT PRIMARY KEY, valor TEXT)\n"
            "index sqlite_autoindex_configuracoes_1: -\n"
            "table colunas: CREATE TABLE colunas (id TEXT PRIMARY KEY, titulo TEXT NOT NULL, "
            "eh_pesquisa INTEGER NOT NULL, cache_dados TEXT)\n"
            "index sqlite_autoindex_colunas_1: -\n");
  // Write-ahead logging is recorded in the file and would show up on this separate connection;
  // "delete" is SQLite's default rollback journal.
  EXPECT_EQ(query(db, "PRAGMA journal_mode")[0][0], "delete");
}

TEST(IniciarBaseDados, LeavesExistingTablesAndRowsAlone) {
  TempDir dir;
  std::string db = dir / "quorv.db";
  store::iniciar_base_dados(db);
  store::salvar_tema(db, "light");
  store::salvar_coluna_banco(db, "c1", "nasa", false);
  std::string before = schema_of(db);
  store::iniciar_base_dados(db);
  store::iniciar_base_dados(db);
  EXPECT_EQ(schema_of(db), before);
  EXPECT_EQ(store::obter_tema(db), json::Value("light"));
  EXPECT_EQ(store::carregar_colunas_salvas(db).as_array().size(), 1u);
}

// An existing table is recognised by its name alone and its columns aren't compared. The mismatch
// surfaces later, when a statement uses a column the table lacks.
TEST(IniciarBaseDados, KeepsAColunasTableOfAnotherShapeAndLaterOperationsFail) {
  TempDir dir;
  std::string db = dir / "quorv.db";
  query(db, "CREATE TABLE colunas (id TEXT PRIMARY KEY, nome TEXT)");
  store::iniciar_base_dados(db);
  EXPECT_EQ(query(db, "SELECT sql FROM sqlite_master WHERE name = 'colunas'")[0][0],
            "CREATE TABLE colunas (id TEXT PRIMARY KEY, nome TEXT)");
  EXPECT_THROW(store::salvar_coluna_banco(db, "c1", "nasa", false), std::runtime_error);
  EXPECT_THROW(store::carregar_colunas_salvas(db), std::runtime_error);
  store::salvar_tema(db, "light");  // the other table is fine
  EXPECT_EQ(store::obter_tema(db), json::Value("light"));
}

TEST(IniciarBaseDados, KeepsTheFirstTableWhenTheSecondCantBeCreated) {
  TempDir dir;
  std::string db = dir / "quorv.db";
  // Tables and indexes share one set of names in SQLite, so an index called colunas blocks the
  // table of that name. The first table survives the error, which shows that the two creations
  // aren't undone together.
  query(db, "CREATE TABLE other (a); CREATE INDEX colunas ON other (a)");
  EXPECT_THROW(store::iniciar_base_dados(db), std::runtime_error);
  EXPECT_EQ(query(db, "SELECT count(*) FROM sqlite_master WHERE name = 'configuracoes'")[0][0], "1");
}

TEST(IniciarBaseDados, FailsOnAFileThatIsNotADatabase) {
  TempDir dir;
  std::string db = dir / "quorv.db";
  std::ofstream(db) << "this is plainly not an SQLite database, but it is long enough to have a header";
  // SQLite reads the header only when a statement first needs the file, so opening it isn't enough
  // to reveal that the content is wrong.
  EXPECT_THROW(store::iniciar_base_dados(db), std::runtime_error);
  EXPECT_THROW(store::obter_tema(db), std::runtime_error);
}

TEST(StoreOperations, AfterTheFileIsRemovedCreateAnEmptyFileAndFailUntilReinitialised) {
  TempDir dir;
  std::string db = dir / "quorv.db";
  store::iniciar_base_dados(db);
  store::salvar_tema(db, "light");
  // The next operation opens the path afresh, which creates a file of zero bytes, and then fails
  // because the table is missing.
  fs::remove(db);
  EXPECT_THROW(store::obter_tema(db), std::runtime_error);
  EXPECT_TRUE(fs::exists(db));
  EXPECT_EQ(fs::file_size(db), 0u);
  EXPECT_THROW(store::salvar_tema(db, "dark"), std::runtime_error);
  EXPECT_THROW(store::carregar_colunas_salvas(db), std::runtime_error);
  store::iniciar_base_dados(db);
  // This "dark" isn't left over from the failed save above: the new table is empty, and the
  // default happens to be the same word.
  EXPECT_EQ(store::obter_tema(db), json::Value("dark"));  // default: no row
}

}  // namespace
