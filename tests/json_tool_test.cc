/*
 * Runs the built quorvel-json tool through the shell and checks its exit status, standard output
 * and standard error, with input from a redirect and from a pipe. A second test feeds tools::Input
 * directly from a pipe filled by another thread. Files pass through one directory per process, so
 * calls to run_tool must not overlap within a process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tools/stdio.h"

namespace {

struct ToolRun {
  int status;
  std::string out, err;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The input comes from a file, or through a pipe when piped.
ToolRun run_tool(const std::string& input, const std::string& args = "", bool piped = false) {
  auto dir = std::filesystem::temp_directory_path() / ("quorvel_json_tool." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(dir / "in", std::ios::binary) << input;
  std::string tool = std::string(QUORVEL_BINARY_DIR) + "/tools/quorvel-json " + args;
  // In the piped form the shell reports the status of the last command, which is the tool and not
  // cat.
  std::string cmd = (piped ? "cat " + (dir / "in").string() + " | " + tool : tool + " <" + (dir / "in").string()) +
                    " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
  int raw = std::system(cmd.c_str());
  ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out"), slurp(dir / "err")};
  std::filesystem::remove_all(dir);
  return r;
}

TEST(QuorvelJsonTool, WritesAsciiTextOrExplainsTheRefusal) {
  for (bool piped : {false, true}) {
    ToolRun ok = run_tool(" {\"a\" :[1.50, \"\xc3\xa9\", -0]}\n", "", piped);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, R"({"a": [1.5, "\u00e9", 0]})");
    EXPECT_EQ(ok.err, "");

    ToolRun refused = run_tool("[1,]", "", piped);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "unexpected character, a value was expected at byte 3\n");

    ToolRun empty = run_tool("", "", piped);
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
  }

  ToolRun usage = run_tool("{}", "extra");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
}

// What arrives through a pipe is read whole, also past the room reserved at
// first, in pieces of any size.
TEST(ToolInput, ReadsAPipeWholePastItsFirstReservation) {
  for (std::size_t total : {std::size_t{0}, std::size_t{1}, std::size_t{5} << 20}) {
    std::string sent(total, '\0');
    // The i / 4093 term shifts the 256-byte cycle of i * 7, so a lost or misplaced piece shows up.
    for (std::size_t i = 0; i < total; ++i) sent[i] = static_cast<char>(i * 7 + i / 4093);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A pipe holds far less than 5 MiB, so writing must run alongside the read or it would block.
    std::thread writer([&] {
      std::size_t at = 0, piece = 1;
      while (at < sent.size()) {
        ssize_t n = write(ends[1], sent.data() + at, std::min(piece, sent.size() - at));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
        piece = piece * 3 + 1;
      }
      // Closing the write end gives the reader its end of input.
      close(ends[1]);
    });
    tools::Input input(1 << 20);
    EXPECT_TRUE(input.open(ends[0]));
    writer.join();
    close(ends[0]);
    EXPECT_EQ(input.bytes().size(), total);
    EXPECT_TRUE(input.bytes() == sent) << total;
  }
}

}  // namespace
