#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shared_key_reads.h"

namespace {

// A store whose reads wait until the test lets them go, counting them.
class GatedStore : public platform::CredentialStore {
 public:
  std::optional<std::string> read() override {
    std::unique_lock lock(mutex_);
    ++reads_;
    const int mine = reads_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= mine; });
    if (fail_) throw platform::CredentialStoreError("the keyring is locked");
    return secret_;
  }
  void write(const std::string& secret) override {
    std::lock_guard lock(mutex_);
    secret_ = secret;
  }

  void wait_reads(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reads_ >= n; });
  }
  void release(int n, bool fail = false) {
    std::lock_guard lock(mutex_);
    released_ = n;
    fail_ = fail;
    changed_.notify_all();
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int reads_ = 0;
  int released_ = 0;
  bool fail_ = false;
  std::optional<std::string> secret_ = "k1";
};

// Starts n reads on threads of their own, each noting what it got.
struct Readers {
  std::vector<std::thread> threads;
  std::vector<std::string> got;
  std::mutex mutex;

  void start(platform::CredentialStore& store, int n) {
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&] {
        std::string r;
        try {
          r = store.read().value_or("none");
        } catch (const platform::CredentialStoreError& e) {
          r = e.what();
        }
        std::lock_guard lock(mutex);
        got.push_back(r);
      });
    }
  }
  void join() {
    for (auto& t : threads) t.join();
    threads.clear();
  }
};

TEST(SharedKeyReads, ReadsAskedMeanwhileTakeTheAnswerOfTheOneUnderWay) {
  auto* gated = new GatedStore;
  platform::SharedKeyReads store{std::unique_ptr<platform::CredentialStore>(gated)};
  Readers readers;
  readers.start(store, 1);
  gated->wait_reads(1);
  readers.start(store, 7);
  // The seven join the first: the store sees one read however long it takes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gated->reads(), 1);
  gated->release(1);
  readers.join();
  EXPECT_EQ(readers.got, std::vector<std::string>(8, "k1"));
  EXPECT_EQ(gated->reads(), 1);
  // Once it is done, the next read asks the store again.
  gated->release(2);
  EXPECT_EQ(store.read(), "k1");
  EXPECT_EQ(gated->reads(), 2);
}

TEST(SharedKeyReads, AFailureReachesEveryoneWhoWaitedForIt) {
  auto* gated = new GatedStore;
  platform::SharedKeyReads store{std::unique_ptr<platform::CredentialStore>(gated)};
  Readers readers;
  readers.start(store, 1);
  gated->wait_reads(1);
  readers.start(store, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gated->release(1, true);
  readers.join();
  EXPECT_EQ(readers.got, std::vector<std::string>(4, "the keyring is locked"));
}

TEST(SharedKeyReads, AReadBegunBeforeAWriteIsNotSharedAfterIt) {
  auto* gated = new GatedStore;
  platform::SharedKeyReads store{std::unique_ptr<platform::CredentialStore>(gated)};
  Readers before;
  before.start(store, 1);
  gated->wait_reads(1);
  store.write("k2");
  // Asked after the write: a read of its own, which sees the new key.
  Readers after;
  after.start(store, 1);
  gated->wait_reads(2);
  gated->release(2);
  before.join();
  after.join();
  EXPECT_EQ(after.got, std::vector<std::string>{"k2"});
  EXPECT_EQ(gated->reads(), 2);
}

}  // namespace
