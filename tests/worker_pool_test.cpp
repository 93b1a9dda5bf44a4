// The worker pool that renders and encoders share: every index once, within the bound; a failure
// comes back to the caller; a busy pool or a job inside a job never deadlocks; threads are
// started once and then reused.
#include "corvane/host/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane::testing {
namespace {

using host::TaskGroup;
using host::WorkerPool;

TEST(WorkerPool, RunsEveryIndexOnceOnAtMostItsThreads) {
  for (const int limit : {1, 3, 8}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    WorkerPool pool(limit);
    for (const int count : {0, 1, 2, 1000}) {
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
      std::mutex mutex;
      std::set<std::thread::id> threads;
      pool.ParallelFor(count, 0, [&](int i) {
        runs[static_cast<std::size_t>(i)].fetch_add(1);
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      });
      for (const std::atomic<int>& n : runs) EXPECT_EQ(n.load(), 1);
      EXPECT_LE(static_cast<int>(threads.size()), limit);
    }
    EXPECT_LE(pool.Started(), limit - 1) << "the caller is one of the threads";
  }
}

// A job whose every index waits for all the others needs all the threads at once; two such jobs
// run on the same threads, started once.
TEST(WorkerPool, ThreadsOutliveTheirJobs) {
  constexpr int kLimit = 5;
  WorkerPool pool(kLimit);
  const auto threadsOfAJob = [&] {
    std::mutex mutex;
    std::condition_variable all;
    int arrived = 0;
    std::set<std::thread::id> threads;
    pool.ParallelFor(kLimit, 0, [&](int) {
      std::unique_lock lock(mutex);
      threads.insert(std::this_thread::get_id());
      ++arrived;
      all.notify_all();
      all.wait(lock, [&] { return arrived == kLimit; });
    });
    return threads;
  };
  const std::set<std::thread::id> first = threadsOfAJob();
  EXPECT_EQ(first.size(), static_cast<std::size_t>(kLimit));
  EXPECT_EQ(pool.Started(), kLimit - 1);
  EXPECT_EQ(threadsOfAJob(), first);
  EXPECT_EQ(pool.Started(), kLimit - 1);
}

TEST(WorkerPool, AFailureComesBackToTheCallerAndSkipsWhatHadNotBegun) {
  WorkerPool pool(4);
  const auto failAtTen = [](std::atomic<int>& ran) {
    return [&ran](int i) {
      ran.fetch_add(1);
      if (i == 10) throw std::runtime_error("out of memory while deflating");
    };
  };
  // The caller alone takes the indices in order, so it stops right after the failure.
  std::atomic<int> alone{0};
  EXPECT_THROW(pool.ParallelFor(100000, 1, failAtTen(alone)), std::runtime_error);
  EXPECT_EQ(alone.load(), 11);
  // On every thread the failure still reaches the caller, with its message.
  std::atomic<int> ran{0};
  try {
    pool.ParallelFor(100000, 0, failAtTen(ran));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "out of memory while deflating");
  }
  // The pool works on after a failure.
  std::atomic<int> after{0};
  pool.ParallelFor(50, 0, [&](int) { after.fetch_add(1); });
  EXPECT_EQ(after.load(), 50);
}

// Long tasks hold every worker; a job given to the pool meanwhile is done by its own caller, and
// short tasks reach a thread that waits in HelpUntil.
TEST(WorkerPool, ABusyPoolOrAJobInsideAJobNeverDeadlocks) {
  WorkerPool pool(3);
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> holding{0};
  {
    TaskGroup longs(pool);
    for (int i = 0; i < 2; ++i) {
      longs.StartLong([&] {
        holding.fetch_add(1);
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
      });
    }
    while (holding.load() < 2) std::this_thread::yield();

    std::atomic<int> sum{0};
    pool.ParallelFor(200, 0, [&](int i) {
      // A job inside a job: its caller is a thread of the outer one.
      pool.ParallelFor(10, 0, [&](int j) { sum.fetch_add(i * 10 + j); });
    });
    EXPECT_EQ(sum.load(), 1999 * 2000 / 2);

    // A short task started now waits for a thread: this one, while it waits.
    TaskGroup shorts(pool);
    std::atomic<bool> ran{false};
    shorts.StartShort([&] { ran = true; });
    EXPECT_TRUE(pool.HelpUntil([&] { return ran.load(); }, std::chrono::seconds(10)));
    shorts.Wait();
    {
      const std::lock_guard lock(mutex);
      release = true;
    }
    cv.notify_all();
    longs.Wait();
  }
  EXPECT_LE(pool.Started(), 2);
}

TEST(WorkerPool, TheLimitBoundsWhatAJobGets) {
  WorkerPool pool;
  EXPECT_EQ(pool.ThreadsFor(0), host::Cores());
  EXPECT_EQ(pool.ThreadsFor(64), 64) << "without a limit, what is asked for";
  pool.SetLimit(2);
  EXPECT_EQ(pool.ThreadsFor(0), 2);
  EXPECT_EQ(pool.ThreadsFor(64), 2);
  EXPECT_EQ(pool.ThreadsFor(1), 1);
  pool.ParallelFor(100, 0, [](int) {});
  EXPECT_LE(pool.Started(), 1);
}

}  // namespace
}  // namespace corvane::testing
