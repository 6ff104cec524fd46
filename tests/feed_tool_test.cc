// The quorvel-cards tool: exit codes and where its output goes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// status is the tool's exit code, or -1 if the shell didn't exit normally.
struct ToolRun {
  int status;
  std::string out, err;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The shell parses args as written, so quotes and $(...) inside it take effect: --term ' @a b '
// reaches the tool as two arguments, the second with its spaces. The process id in the directory
// name keeps test processes running side by side apart.
ToolRun run_tool(const std::string& args, const std::string& input) {
  const auto dir = std::filesystem::temp_directory_path() / ("quorvel-cards-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the input is on disk before the
  // shell opens it.
  std::ofstream(dir / "in", std::ios::binary) << input;
  const std::string command = std::string(QUORVEL_BINARY_DIR) + "/tools/quorvel-cards " + args + " < " +
                              (dir / "in").string() + " > " + (dir / "out").string() + " 2> " +
                              (dir / "err").string();
  int raw = std::system(command.c_str());
  // Braces evaluate left to right, and both files must be read before the directory is removed.
  ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out"), slurp(dir / "err")};
  std::filesystem::remove_all(dir);
  return r;
}

TEST(CardsTool, WritesCardsOrTheReason) {
  const std::string body = R"({"pinned": {"tweet_id": "9"}, "timeline": [{"text": "é"}]})";
  struct Case {
    std::string args, input;
    int status;
    std::string out;
  } cases[] = {
      {"", body, 0, "[{\"id\": \"9\", \"name\": \"\", \"handle\": \"@\""},
      {"--term ' @a b '", body, 0, "[{\"id\": \"9\", \"name\": \"a b\", \"handle\": \"@a b\""},
      {"--term x --cursor c1", body, 0, "[{\"id\": \"0\", \"name\": \"x\""},
      {"--cursor ''", "[]", 0, "[]\n"},
      {"", "{\"timeline\": null}", 1, ""},
      {"", "{\"timeline\": [}", 1, ""},
      {"--term", "[]", 2, ""},
      {"--color red", "[]", 2, ""},
      {"--term \"$(printf '\\377')\"", "[]", 2, ""},
  };
  for (const Case& c : cases) {
    ToolRun r = run_tool(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.args << " " << r.err;
    // An expected output is only a prefix; shorter output fails the comparison.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args;
    // Something is written to stderr exactly when the status isn't 0.
    EXPECT_EQ(r.err.empty(), c.status == 0) << c.args << " " << r.err;
  }
  ToolRun ok = run_tool("", body);
  // The é of the input must come out as an ASCII escape.
  EXPECT_NE(ok.out.find("\"text\": \"\\u00e9\""), std::string::npos) << ok.out;
  EXPECT_EQ(ok.out.back(), '\n');
}

}  // namespace
