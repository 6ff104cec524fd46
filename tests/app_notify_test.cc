// A column's notification as the page asks for it, through the bridge
// object and the fake notifier: what is shown, and what a click does.
#include <gtest/gtest.h>

#include "app/api.h"
#include "json/reader.h"
#include "platform/fake/fake_env.h"
#include "platform/fake/fake_web_window.h"
#include "store_test_support.h"

namespace {

using Shown = platform::FakeNotifier::Shown;

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    app::ApiEnvironment env;
    env.platform = &platform_;
    env.db_path = dir_ / "quorv.db";
    api_ = std::make_unique<app::Api>(std::move(env));
  }

  json::Value call(const std::string& args) {
    return api_->call("notificar_novas_postagens", json::parse(args).as_array());
  }

  store_test::TempDir dir_;
  platform::FakeEnv platform_;
  std::unique_ptr<app::Api> api_;
};

TEST_F(Notifications, ShowsTheColumnsNotificationWithBoundedText) {
  const std::string long_title = "nasa: " + std::string(200, 'x');
  // Code points, not bytes: 400 two-byte letters.
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "\u00e9";
  EXPECT_EQ(call(R"(["c1", "nasa: 3 new posts", "Liftoff <b>&"])"), json::Value(true));
  EXPECT_EQ(call(R"(["c2", "rust: 1 new post"])"), json::Value(true));
  EXPECT_EQ(call(R"(["c1", ")" + long_title + R"(", ")" + long_text + R"("])"), json::Value(true));

  std::vector<Shown> shown = platform_.notifications.shown();
  ASSERT_EQ(shown.size(), 3u);
  // Plain text as given: escaping is for the backend that needs it.
  EXPECT_EQ(shown[0], (Shown{"c1", "nasa: 3 new posts", "Liftoff <b>&"}));
  EXPECT_EQ(shown[1], (Shown{"c2", "rust: 1 new post", ""}));
  EXPECT_EQ(shown[2].summary, long_title.substr(0, platform::kMaxNotificationSummary - 1) + "\u2026");
  std::string cut;
  for (std::size_t i = 0; i + 1 < platform::kMaxNotificationBody; ++i) cut += "\u00e9";
  EXPECT_EQ(shown[2].body, cut + "\u2026");
}

TEST_F(Notifications, RefusesWhatIsNotTextAndReportsAFailingService) {
  for (const char* args : {R"([1, "t", "x"])", R"(["", "t", "x"])", R"([null, "t", "x"])", R"(["c1", 5, "x"])",
                           R"(["c1", "t", ["x"]])", R"(["c1"])", R"(["c1", "t", "x", "y"])"}) {
    EXPECT_THROW(call(args), std::invalid_argument) << args;
  }
  EXPECT_TRUE(platform_.notifications.shown().empty());

  platform_.notifications.set_failure("notifications: the desktop has no notification service");
  try {
    call(R"(["c1", "t", "x"])");
    ADD_FAILURE() << "a failing service must fail the call";
  } catch (const platform::NotifierError& e) {
    EXPECT_STREQ(e.what(), "notifications: the desktop has no notification service");
  }
}

TEST_F(Notifications, AClickRaisesTheWindowAndShowsTheColumn) {
  call(R"(["c1", "nasa: 3 new posts", "x"])");
  // Before the window exists a click does nothing.
  EXPECT_TRUE(platform_.notifications.click("c1"));

  platform::FakeWebWindow window;
  api_->janela_principal = &window;
  call(R"(["q\"2", "rust: 1 new post", "y"])");
  // The notifier may report from any thread: nothing touches the window
  // until its own thread runs what was posted.
  EXPECT_TRUE(platform_.notifications.click("q\"2", "token-1"));
  EXPECT_TRUE(window.presented().empty());
  EXPECT_TRUE(window.scripts().empty());
  window.settle();
  EXPECT_EQ(window.presented(), std::vector<std::string>{"token-1"});
  EXPECT_EQ(window.scripts(),
            std::vector<std::string>{R"(if (typeof mostrarColuna === "function") mostrarColuna({"id_coluna": "q\"2"}))"});
}

}  // namespace
