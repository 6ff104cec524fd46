// The lazy face against the reader: the same documents accepted, the same
// values shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "json_faces.h"

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::filesystem::path kTestData = QUORVEL_TESTDATA_DIR;

TEST(LazyFace, AgreesWithTheReaderOnTheConformanceSuiteAndRealDocuments) {
  int files = 0;
  for (const char* folder : {"JSONTestSuite/test_parsing", "JSONTestSuite/test_transform"}) {
    for (const auto& entry : std::filesystem::directory_iterator(kTestData / folder)) {
      std::string bytes = read_file(entry.path());
      EXPECT_EQ(json_faces::disagreement(bytes), "") << entry.path().filename();
      // Within the depth it handles, the check accepts all the reader does.
      bool read = true;
      try {
        json::parse(bytes);
      } catch (const json::ParseError&) {
        read = false;
      }
      EXPECT_EQ(json::check_text(bytes), read) << entry.path().filename();
      ++files;
    }
  }
  EXPECT_GT(files, 300);
  for (const char* name : {"twitter.json", "citm_catalog.json", "canada.json", "timeline_twitter_rtquoted.json"}) {
    std::string bytes = read_file(kTestData / name);
    ASSERT_TRUE(json::check_text(bytes)) << name;
    EXPECT_EQ(json_faces::disagreement(bytes), "") << name;
  }
  // Large enough that the index is kept in memory of its own, in large pages.
  std::string tweets = read_file(kTestData / "twitter.json");
  std::string big = "[" + tweets + ", " + tweets + ", " + tweets + ", " + tweets + "]";
  ASSERT_TRUE(json::check_text(big));
  EXPECT_EQ(json_faces::disagreement(big), "");
}

TEST(LazyFace, AgreesOnTheEdgesOfTheReadingRules) {
  const std::string cases[] = {
      R"({"a": 1, "b": [2, {"a": 3}], "a": {"c": "\u00e9"}})",
      R"({"\u0061": 1, "a": 2, "a\u0000": 3})",
      R"([{"a": {"b": 1, "b": [{"c": 1, "c": 2}]}, "x": 0, "a": [{"d": 1, "d": {"e": 1, "e": 2}}]}, {"f": {"g": 1, "g": 2}}])",
      R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k3":"again"})",
      R"([-0, 0.0, -0.0, 1E400, -1e-400, NaN, -Infinity, Infinity, 12345678901234567890123])",
      R"(["\ud83d\ude00", "\ud800", "\udc00\ud800x", "\/\b\f\n\r\t\"\\"])",
      "[\"" + std::string(4300, '1') + "\", " + std::string(4300, '9') + "]",
      "[" + std::string(4301, '9') + "]",
      std::string(1024, '[') + std::string(1024, ']'),
      " \t\r\n{} \n",
      "{\"a\":[],\"b\":{},\"c\":\"\",\"d\":false,\"e\":null,\"f\":0}",
  };
  for (const std::string& c : cases) EXPECT_EQ(json_faces::disagreement(c), "") << c.substr(0, 40);
  // Deeper than the check goes: left to the reader, which accepts it.
  std::string deep = std::string(2000, '[') + std::string(2000, ']');
  EXPECT_FALSE(json::check_text(deep));
  EXPECT_NO_THROW(json::parse(deep));
}

}  // namespace
