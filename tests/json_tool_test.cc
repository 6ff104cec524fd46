#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct ToolRun {
  int status;
  std::string out, err;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ToolRun run_tool(const std::string& input, const std::string& args = "") {
  auto dir = std::filesystem::temp_directory_path() / ("quorvel_json_tool." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "in", std::ios::binary) << input;
  std::string cmd = std::string(QUORVEL_BINARY_DIR) + "/tools/quorvel-json " + args + " <" + (dir / "in").string() +
                    " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
  int raw = std::system(cmd.c_str());
  ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out"), slurp(dir / "err")};
  std::filesystem::remove_all(dir);
  return r;
}

TEST(QuorvelJsonTool, WritesAsciiTextOrExplainsTheRefusal) {
  ToolRun ok = run_tool(" {\"a\" :[1.50, \"\xc3\xa9\", -0]}\n");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, R"({"a": [1.5, "\u00e9", 0]})");
  EXPECT_EQ(ok.err, "");

  ToolRun refused = run_tool("[1,]");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "unexpected character, a value was expected at byte 3\n");

  ToolRun usage = run_tool("{}", "extra");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
}

}  // namespace
