// Several requests at once, on threads of their own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/request/local_service.h"

namespace {

TEST(ServiceRequestThreads, RequestsRunAtTheSameTime) {
  // Called before the threads exist, so they don't all make the first call at once.
  request_test::LocalService::get();
  constexpr int kThreads = 4;
  // Each thread writes just its own slots, t * 3 + i, so no lock is needed: thread 2's second
  // request goes to slot 7. The starting value 99 shows a slot that was never filled.
  std::vector<std::size_t> cards(kThreads * 3, 99);
  std::vector<std::size_t> lines(kThreads * 3, 99);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const char* terms[] = {"array", "redir-307-rel", "status-404"};
      for (int i = 0; i < 3; ++i) {
        feed::RequestConfig config = request_test::config_for("main");
        std::vector<std::string> logged;
        request_test::FunctionHost host;
        // Host and log belong to one request, so a line from another thread's exchange can't be
        // counted here. The 404 must give one line, the others none.
        config.host = &host;
        host.key = [] { return json::Value(std::string(request_test::kKey)); };
        host.lines = [&](std::string_view l) { logged.emplace_back(l); };
        json::Value result = feed::requisitar_scraper_tech(config, terms[i], "", false);
        cards[t * 3 + i] = result.as_array().size();
        lines[t * 3 + i] = logged.size();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(cards[t * 3], 3u);
    EXPECT_EQ(lines[t * 3], 0u);
    EXPECT_EQ(cards[t * 3 + 1], 2u);
    EXPECT_EQ(lines[t * 3 + 1], 0u);
    EXPECT_EQ(cards[t * 3 + 2], 0u);
    EXPECT_EQ(lines[t * 3 + 2], 1u);
  }
}

}  // namespace
