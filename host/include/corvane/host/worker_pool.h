// Worker threads that outlive any one job. A render takes its threads from here instead of
// starting its own, so a small render starts at once; an encoder's work runs on the same threads,
// so that it shares the cores with the render instead of competing with it for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::host {

// The cores this process may run on (its CPU affinity, where the system tells it), at least 1.
int Cores();

class TaskGroup;

// Threads are started as jobs first need them and then wait for the next job. A job's caller
// always works on the job itself and takes back whatever no worker has started, so a job never
// waits for a busy pool and a job started from inside another one cannot deadlock.
//
// Two kinds of tasks: long ones (a render thread's loop over rows) run only on idle workers;
// short ones (a piece of an encoder's work) may also be run by a thread that waits for something
// (HelpUntil) or that is between the steps of a long task (HelpOnce), so that they never wait
// behind a render.
class WorkerPool {
 public:
  // The process's pool, sized by its first user's limit or by the cores.
  static WorkerPool& Shared();

  // `limit`: the most threads one job uses, its caller included (0: unbounded; jobs asking for
  // every core get Cores()).
  explicit WorkerPool(int limit = 0);
  ~WorkerPool();  // waits for the running tasks and ends the threads
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // What a job asking for `threads` (0: every core) gets, its caller included: at least 1, and at
  // most the limit when there is one.
  int ThreadsFor(int threads) const;
  // Bounds every later job, and so the threads the pool starts (a command's --threads); 0 lifts
  // the bound. Threads already started above a new bound stay idle.
  void SetLimit(int limit);
  int Limit() const;
  // Threads started so far.
  int Started() const;

  // Runs body(i) for every i in [0, count) on the calling thread and on up to `threads` - 1
  // workers (0: every core), as short tasks, and returns when all have run. The first exception
  // a body throws comes out of here, after the bodies that had begun have ended; indices not yet
  // begun are skipped.
  void ParallelFor(int count, int threads, const std::function<void(int)>& body);

  // Runs one waiting short task, if there is one; true when it ran one. For a long task between
  // two of its steps.
  bool HelpOnce();
  // Whether a short task waits, in any pool: a hint, read without the lock.
  static bool ShortTaskWaiting();
  // Waits until `done()` or until `timeout` has passed, running short tasks meanwhile; answers
  // done(). `done` is asked with the pool's lock held, so it must only read; whoever makes it
  // true then calls Wake().
  bool HelpUntil(const std::function<bool()>& done,
                 std::chrono::steady_clock::duration timeout = std::chrono::hours(24));
  // Wakes every thread in HelpUntil, to ask its condition again.
  void Wake();

 private:
  friend class TaskGroup;

  struct Task {
    TaskGroup* group;
    std::function<void()> run;
    bool isShort;
  };

  void Submit(TaskGroup& group, std::function<void()> run, bool isShort);
  void EnsureThreads(int workers);  // caller holds mutex_
  void WorkerLoop();
  // Takes the first task a thread may run (any, or short ones only); caller holds mutex_.
  bool TakeTask(bool shortOnly, Task& task);
  static std::exception_ptr Run(Task& task);
  static void Finish(Task& task, const std::exception_ptr& failure);  // caller holds mutex_
  void RunTask(Task& task);       // Run, then Finish under the lock
  void Cancel(TaskGroup& group);  // drops the group's waiting tasks; caller holds mutex_

  mutable std::mutex mutex_;
  std::condition_variable work_;   // idle workers wait here for a task
  std::condition_variable event_;  // HelpUntil waits here: a short task, a Wake, a task's end
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  int limit_ = 0;
  bool stopping_ = false;
};

// The tasks one job starts on a pool; it waits for all of them before it goes.
class TaskGroup {
 public:
  explicit TaskGroup(WorkerPool& pool) : pool_(pool) {}
  ~TaskGroup();  // cancels what has not started and waits for the rest, never throws
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void StartLong(std::function<void()> task) { pool_.Submit(*this, std::move(task), false); }
  void StartShort(std::function<void()> task) { pool_.Submit(*this, std::move(task), true); }
  // Takes back the tasks no thread has started yet.
  void CancelWaiting();
  // Waits for every task still queued or running, running short tasks meanwhile; then rethrows
  // the first exception a task threw.
  void Wait();
  // Whether a task has thrown.
  bool Failed() const;

 private:
  friend class WorkerPool;
  void WaitQuietly();

  WorkerPool& pool_;
  int pending_ = 0;  // queued or running; under the pool's mutex
  std::exception_ptr failure_;
};

}  // namespace corvane::host
