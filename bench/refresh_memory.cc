// Resident memory over many exchanges with the local HTTPS stand-in, each on
// a thread of its own as the program's refreshes run, to tell growth that
// comes with every exchange from growth that comes with every thread.
//   refresh_memory [N] [--same-thread] [--concurrent K]
// N exchanges (default 3000) of a 100-post page; --same-thread runs them all
// on one thread; --concurrent K keeps K threads going at once (default 1).
// Prints the resident memory every tenth of the run and the slope in KB an
// exchange over the second half.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feed/service_request.h"
#include "tests/request/local_service.h"

namespace {

long resident_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// The system's trust store with the test CA added, as the program finds
// its trust store at run time.
std::string system_store_with_test_ca() { return request_test::LocalService::get().system_store_with_ca("bench/refresh-memory-store"); }

}  // namespace

int main(int argc, char** argv) {
  long n = 3000;
  bool same_thread = false;
  int concurrent = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--same-thread") == 0) {
      same_thread = true;
    } else if (std::strcmp(argv[i], "--concurrent") == 0 && i + 1 < argc) {
      concurrent = std::atoi(argv[++i]);
    } else {
      n = std::atol(argv[i]);
    }
  }
  feed::RequestConfig config = request_test::config_for("main");
  config.ca_file.clear();
  config.ca_dir = system_store_with_test_ca();
  request_test::FunctionHost host;
  config.host = &host;
  host.key = [] { return json::Value(std::string(request_test::kKey)); };
  host.lines = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); };
  std::atomic<long> cards{0};
  auto one = [&] {
    feed::CardsText r = feed::requisitar_scraper_tech_text(config, json::Value("page100"), "", json::Value(), nullptr);
    cards += static_cast<long>(r.count);
  };

  std::vector<std::pair<long, long>> readings;
  const auto start = std::chrono::steady_clock::now();
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  for (long i = 0; i < n; ++i) {
    if (same_thread) {
      one();
    } else {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return running < concurrent; });
      ++running;
      std::thread([&] {
        one();
        std::lock_guard done(m);
        --running;
        cv.notify_all();
      }).detach();
    }
    if ((i + 1) % (n / 10 > 0 ? n / 10 : 1) == 0) {
      long kb = resident_kb();
      readings.emplace_back(i + 1, kb);
      std::printf("%6ld exchanges: %7.1f MB resident\n", i + 1, static_cast<double>(kb) / 1024);
      std::fflush(stdout);
    }
  }
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return running == 0; });
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Least squares over the second half.
  double sx = 0, sy = 0, sxx = 0, sxy = 0, k = 0;
  for (std::size_t i = readings.size() / 2; i < readings.size(); ++i) {
    double x = static_cast<double>(readings[i].first), y = static_cast<double>(readings[i].second);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    ++k;
  }
  const double slope = k > 1 ? (k * sxy - sx * sy) / (k * sxx - sx * sx) : 0;
  std::printf("%ld exchanges (%s, %d at once) in %.1f s, %ld cards: %.2f KB an exchange over the second half\n", n,
              same_thread ? "one thread" : "a thread each", concurrent, seconds, cards.load(), slope);
  malloc_stats();
  return 0;
}
