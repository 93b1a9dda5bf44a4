// The worker pool: one queue under one mutex. Tasks are coarse (a render thread's whole loop, a
// band of an encoder's work), so the lock is taken a few times per task, never per sample.
#include "corvane/host/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif
#if !defined(_WIN32)
#include <pthread.h>

#include <csignal>
#endif

namespace corvane::host {

namespace {

// The most workers a pool without a limit starts, as a command's --threads allows.
constexpr int kMaxWorkers = 4096;

// Short tasks waiting in any pool, read without the lock between two rows of a render.
std::atomic<int> g_shortWaiting{0};

// Workers start with every signal held off, so that signals sent to the process go to the main
// thread, which holds them off while it puts a finished file in place.
class SignalsHeldOff {
 public:
#if !defined(_WIN32)
  SignalsHeldOff() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsHeldOff() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
#endif
};

}  // namespace

int Cores() {
#if defined(__linux__)
  // The cores this process may use: a process pinned to a few cores (taskset, a container's
  // cpuset) should not start a thread for every core of the machine.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

WorkerPool& WorkerPool::Shared() {
  static WorkerPool pool;
  return pool;
}

WorkerPool::WorkerPool(int limit) : limit_(std::max(0, limit)) {}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

int WorkerPool::ThreadsFor(int threads) const {
  const std::lock_guard lock(mutex_);
  if (threads <= 0) return limit_ > 0 ? limit_ : Cores();
  return limit_ > 0 ? std::min(threads, limit_) : threads;
}

void WorkerPool::SetLimit(int limit) {
  const std::lock_guard lock(mutex_);
  limit_ = std::max(0, limit);
}

int WorkerPool::Limit() const {
  const std::lock_guard lock(mutex_);
  return limit_;
}

int WorkerPool::Started() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(threads_.size());
}

void WorkerPool::Submit(TaskGroup& group, std::function<void()> run, bool isShort) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back({&group, std::move(run), isShort});
    ++group.pending_;
    if (isShort) g_shortWaiting.fetch_add(1, std::memory_order_relaxed);
    EnsureThreads(static_cast<int>(queue_.size()));
  }
  work_.notify_one();
  if (isShort) event_.notify_all();
}

void WorkerPool::EnsureThreads(int tasks) {
  // One worker per queued task that no idle worker will take, within the bound: the caller of
  // every job works too, so a job of n threads needs n - 1 workers.
  const int most = limit_ > 0 ? limit_ - 1 : kMaxWorkers;
  if (tasks <= idle_ || static_cast<int>(threads_.size()) >= most) return;
  [[maybe_unused]] const SignalsHeldOff held;  // empty on Windows, which has no signals to hold
  while (tasks > idle_ && static_cast<int>(threads_.size()) < most) {
    try {
      threads_.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
      // No thread to be had (a process limit): the job's caller takes the task back and runs it.
      return;
    }
    ++idle_;
  }
}

bool WorkerPool::TakeTask(bool shortOnly, Task& task) {
  const auto it = std::find_if(queue_.begin(), queue_.end(),
                               [shortOnly](const Task& t) { return t.isShort || !shortOnly; });
  if (it == queue_.end()) return false;
  task = std::move(*it);
  queue_.erase(it);
  if (task.isShort) g_shortWaiting.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

void WorkerPool::WorkerLoop() {
  // idle_ counts the workers not running a task, so that a task queued while one finishes its
  // last finds it instead of starting another thread.
  std::unique_lock lock(mutex_);
  for (;;) {
    Task task;
    if (TakeTask(false, task)) {
      --idle_;
      lock.unlock();
      std::exception_ptr failure = Run(task);
      lock.lock();
      Finish(task, failure);
      ++idle_;
      lock.unlock();
      event_.notify_all();
      lock.lock();
      continue;
    }
    if (stopping_) return;
    work_.wait(lock);
  }
}

std::exception_ptr WorkerPool::Run(Task& task) {
  std::exception_ptr failure;
  try {
    task.run();
  } catch (...) {
    failure = std::current_exception();
  }
  task.run = nullptr;  // what it captured goes before its group may
  return failure;
}

void WorkerPool::Finish(Task& task, const std::exception_ptr& failure) {
  if (failure && !task.group->failure_) task.group->failure_ = failure;
  --task.group->pending_;
}

void WorkerPool::RunTask(Task& task) {
  const std::exception_ptr failure = Run(task);
  {
    const std::lock_guard lock(mutex_);
    Finish(task, failure);
  }
  event_.notify_all();
}

bool WorkerPool::ShortTaskWaiting() { return g_shortWaiting.load(std::memory_order_relaxed) != 0; }

bool WorkerPool::HelpOnce() {
  if (g_shortWaiting.load(std::memory_order_relaxed) == 0) return false;
  Task task;
  {
    const std::lock_guard lock(mutex_);
    if (!TakeTask(true, task)) return false;
  }
  RunTask(task);
  return true;
}

bool WorkerPool::HelpUntil(const std::function<bool()>& done,
                           std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (done()) return true;
    Task task;
    if (TakeTask(true, task)) {
      lock.unlock();
      RunTask(task);
      lock.lock();
      continue;
    }
    if (event_.wait_until(lock, deadline) == std::cv_status::timeout) return done();
  }
}

void WorkerPool::Wake() {
  { const std::lock_guard lock(mutex_); }
  event_.notify_all();
}

void WorkerPool::Cancel(TaskGroup& group) {
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->group != &group) {
      ++it;
      continue;
    }
    if (it->isShort) g_shortWaiting.fetch_sub(1, std::memory_order_relaxed);
    --group.pending_;
    it = queue_.erase(it);
  }
}

void WorkerPool::ParallelFor(int count, int threads, const std::function<void(int)>& body) {
  if (count <= 0) return;
  const int workers = std::min(ThreadsFor(threads), count) - 1;
  if (workers <= 0) {
    for (int i = 0; i < count; ++i) body(i);
    return;
  }
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const auto loop = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      const int i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        body(i);
      } catch (...) {
        failed.store(true, std::memory_order_relaxed);
        throw;
      }
    }
  };
  TaskGroup group(*this);
  std::exception_ptr failure;
  try {
    for (int k = 0; k < workers; ++k) group.StartShort(loop);
    loop();
  } catch (...) {
    failure = std::current_exception();
    failed.store(true, std::memory_order_relaxed);
  }
  group.CancelWaiting();
  group.WaitQuietly();
  if (failure) std::rethrow_exception(failure);
  group.Wait();
}

// ---- TaskGroup ---------------------------------------------------------------------------------

TaskGroup::~TaskGroup() {
  CancelWaiting();
  WaitQuietly();
}

void TaskGroup::CancelWaiting() {
  {
    const std::lock_guard lock(pool_.mutex_);
    pool_.Cancel(*this);
  }
  pool_.event_.notify_all();
}

void TaskGroup::WaitQuietly() {
  while (!pool_.HelpUntil([this] { return pending_ == 0; })) {
  }
}

void TaskGroup::Wait() {
  WaitQuietly();
  std::exception_ptr failure;
  {
    const std::lock_guard lock(pool_.mutex_);
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

bool TaskGroup::Failed() const {
  const std::lock_guard lock(pool_.mutex_);
  return failure_ != nullptr;
}

}  // namespace corvane::host
