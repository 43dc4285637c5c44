/*
 * Runs the main loop's tasks in order of their TaskId, due time then posting sequence, one at a
 * time and outside the lock. When nothing is due, the drivers wait on a condition variable that a
 * post, stop() or a finished background task wakes, or, with a virtual clock and no background
 * work in flight, move the clock to the next due task. The background pool feeds workers from a
 * deque, and inFlight_ counts tasks queued or running; the loop watches that count to know whether
 * more work can still arrive. Timers post themselves to the loop at start + k × interval, and the
 * posted task holds the timer until it runs.
 */
#include "platform/foundation/queues.h"

#include <exception>
#include <string>

#include "platform/foundation/console.h"
#include "platform/foundation/process.h"
#include "platform/foundation/threads.h"

namespace platform {

namespace {
using Steady = std::chrono::steady_clock;
// While background work is in flight, a driver checks again at least this often even when no wake
// arrives.
constexpr auto kBackgroundPoll = std::chrono::milliseconds(20);
// Longest single wait with the real clock and no background work in flight.
constexpr auto kRealPoll = std::chrono::milliseconds(100);
}  // namespace

RunLoop::RunLoop(std::shared_ptr<Clock> clock, BackgroundQueue& background)
    : clock_(std::move(clock)), virtual_(dynamic_cast<VirtualClock*>(clock_.get())), background_(background) {}

RunLoop::~RunLoop() { clear(); }

void RunLoop::async(Task task) { asyncAt(clock_->now(), std::move(task)); }

void RunLoop::asyncAfter(Duration delay, Task task) {
  // A negative delay becomes now, and such a task runs after the tasks already due now, since its
  // sequence is higher.
  if (delay < Duration::zero()) delay = Duration::zero();
  asyncAt(clock_->now() + delay, std::move(task));
}

RunLoop::TaskId RunLoop::asyncAt(Duration due, Task task) {
  TaskId id;
  {
    std::lock_guard lock(mutex_);
    // The sequence grows with each post, so tasks due at the same time run in posting order and no
    // two ids are equal.
    id = TaskId{due, nextSeq_++};
    tasks_.emplace(id, std::move(task));
  }
  cv_.notify_all();
  return id;
}

bool RunLoop::cancel(TaskId id) {
  Task dropped;  // destroyed after the lock is released: it may own the caller
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return false;
  dropped = std::move(it->second);
  tasks_.erase(it);
  return true;
}

bool RunLoop::runOneDue() {
  Task task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty() || tasks_.begin()->first.due > clock_->now()) return false;
    task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
  }
  // Run outside the lock, so the task may post to or cancel on this loop.
  task();
  return true;
}

size_t RunLoop::pendingCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

std::optional<Duration> RunLoop::nextDue() const {
  std::lock_guard lock(mutex_);
  if (tasks_.empty()) return std::nullopt;
  return tasks_.begin()->first.due;
}

void RunLoop::wake() {
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

void RunLoop::clear() {
  // Declared before the lock, so the dropped tasks are destroyed after it is released and their
  // destructors may post to or cancel on the loop.
  std::map<TaskId, Task> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(tasks_);
}

void RunLoop::waitForWork(std::optional<Duration> until, std::chrono::milliseconds maxWait) {
  std::unique_lock lock(mutex_);
  const auto now = clock_->now();
  if (stopRequested_ || (!tasks_.empty() && tasks_.begin()->first.due <= now)) return;
  auto wait = maxWait;
  // With a virtual clock the whole maxWait is used: its time moves only when a driver advances it,
  // so only a post, stop() or finished background work can change anything.
  if (!virtual_) {
    // the real clock moves by itself: wake for the next due task or the caller's deadline
    std::optional<Duration> target = until;
    if (!tasks_.empty()) target = target ? std::min(*target, tasks_.begin()->first.due) : tasks_.begin()->first.due;
    if (target) {
      // A target 250.2 ms ahead gives 251 ms, then min with maxWait 100 ms gives 100; a target
      // already past gives 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*target - now);
      wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
    }
  }
  const auto seq = nextSeq_;
  const auto busy = background_.inFlight();
  cv_.wait_for(lock, wait, [&] {
    // The snapshots tell new work apart: a changed nextSeq_ means a post, and a smaller inFlight()
    // means a background task ended.
    return stopRequested_ || nextSeq_ != seq || background_.inFlight() < busy;
  });
}

bool RunLoop::runUntil(const std::function<bool()>& done, Duration limit, std::chrono::milliseconds realLimit) {
  const auto deadline = clock_->now() + limit;
  const auto realDeadline = Steady::now() + realLimit;
  for (;;) {
    if (done()) return true;
    if (runOneDue()) continue;
    // The limits are checked only when nothing is due now, so a run of due tasks is finished
    // first.
    if (Steady::now() >= realDeadline || clock_->now() >= deadline) return done();
    // Background work may still post, so it is waited for in real time and a virtual clock is not
    // moved past it.
    if (background_.inFlight() > 0) {
      waitForWork(deadline, kBackgroundPoll);
      continue;
    }
    auto next = nextDue();
    if (virtual_) {
      // Nothing due before the deadline: returns done() rather than moving the clock past the
      // limit.
      if (!next || *next > deadline) return done();
      virtual_->advanceTo(*next);
      continue;
    }
    if (!next) return done();  // nothing can ever arrive: every source of work is idle
    waitForWork(deadline, kRealPoll);
  }
}

void RunLoop::runFor(Duration d) {
  const auto end = clock_->now() + d;
  for (;;) {
    if (runOneDue()) continue;
    if (background_.inFlight() > 0) {
      waitForWork(end, kBackgroundPoll);
      continue;
    }
    if (virtual_) {
      auto next = nextDue();
      // With the clock at 0, end at 10 s and tasks at 3 s and 12 s: advance to 3, run that task,
      // then advance to 10; the 12 s task stays pending.
      if (next && *next <= end) {
        virtual_->advanceTo(*next);
        continue;
      }
      virtual_->advanceTo(end);
      return;
    }
    if (clock_->now() >= end) return;
    waitForWork(end, kRealPoll);
  }
}

void RunLoop::runUntilIdle(std::chrono::milliseconds realLimit) {
  const auto realDeadline = Steady::now() + realLimit;
  for (;;) {
    if (runOneDue()) continue;
    // Tasks due later are left, since time is not moved.
    if (background_.inFlight() == 0 || Steady::now() >= realDeadline) return;
    waitForWork(std::nullopt, kBackgroundPoll);
  }
}

void RunLoop::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopRequested_) {
        // Reset so the next run() starts afresh; a stop() before run() makes that run return at
        // once.
        stopRequested_ = false;
        return;
      }
    }
    if (runOneDue()) continue;
    waitForWork(std::nullopt, kRealPoll);
  }
}

void RunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  cv_.notify_all();
}

namespace {
constexpr const char* kWorkers = "the background queue's workers";
}

// A bound of 0 is taken as 1.
BackgroundQueue::BackgroundQueue(size_t maxThreads) : maxThreads_(maxThreads == 0 ? 1 : maxThreads) {
  threads_.reserve(1);  // nothing may fail once the thread runs: it would be left unjoined
  threads_.push_back(startThread(kWorkers, [this] { worker(); }));
}

BackgroundQueue::~BackgroundQueue() { shutdown(); }

void BackgroundQueue::setOnTaskDone(std::function<void()> f) {
  std::lock_guard lock(mutex_);
  onTaskDone_ = std::move(f);
}

void BackgroundQueue::async(Task task) {
  std::lock_guard lock(mutex_);
  // Once shutdown has joined every worker, the task is dropped without being counted; while
  // workers still drain, tasks are still taken.
  if (stopping_ && threads_.empty()) return;  // the process has ended
  inFlight_.fetch_add(1);
  queue_.push_back(std::move(task));
  // A new worker starts only when more tasks wait than idle workers can take: with 2 idle and 3
  // queued, one starts, within maxThreads_.
  if (queue_.size() > idle_ && threads_.size() < maxThreads_) {
    try {
      // Reserving first means push_back cannot throw after the thread has started; a failed
      // reserve or start leaves the task queued for the workers already running.
      threads_.reserve(threads_.size() + 1);
      threads_.push_back(startThread(kWorkers, [this] { worker(); }));
    } catch (const std::exception&) {
      // the workers there are take it in turn
    }
  }
  cv_.notify_one();
}

void runReportingEscapes(const Task& task, const char* where) {
  try {
    task();
  } catch (const std::exception& e) {
    console(std::string("Uncaught exception ") + where + ": " + e.what());
  } catch (...) {
    console(std::string("Uncaught exception ") + where);
  }
}

void BackgroundQueue::worker() {
  for (;;) {
    Task task;
    std::function<void()> done;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      // A worker leaves only when stopping and the queue is empty, so queued tasks still run
      // during shutdown.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      // Copied under the lock and called outside it.
      done = onTaskDone_;
    }
    runReportingEscapes(task, "on a background queue");
    task = nullptr;  // what the task held goes before it counts as done
    // Decremented before done() wakes the loop, so its wait predicate sees the smaller count.
    inFlight_.fetch_sub(1);
    if (done) done();
  }
}

void BackgroundQueue::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Workers drain the queue first; tasks they add on the way still run.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty()) break;
      // A task running during the joins may start a new worker into threads_, so the loop repeats
      // until a pass finds none.
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
    threads.clear();
  }
}

RunLoop& DispatchQueue::main() { return Process::current().mainLoop(); }

BackgroundQueue& DispatchQueue::global() { return Process::current().background(); }

bool isMainThread() {
  auto* p = Process::currentOrNull();
  return p && p->mainThreadId() == std::this_thread::get_id();
}

Timer::Timer(RunLoop& loop, Duration interval, bool repeats, Block block)
    : loop_(loop), interval_(std::max(interval, Duration(100))), repeats_(repeats), block_(std::move(block)) {}

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, Block block) {
  auto& loop = DispatchQueue::main();
  auto timer = std::make_shared<Timer>(loop, seconds(interval), repeats, std::move(block));
  // scheduleNext expects mutex_ to be held.
  std::lock_guard lock(timer->mutex_);
  // The grid of firings is fixed here: start_ + k × interval_.
  timer->start_ = loop.clock().now();
  timer->scheduleNext();
  return timer;
}

// Caller holds mutex_. The loop holds the timer strongly while it is scheduled.
void Timer::scheduleNext() {
  const auto now = loop_.clock().now();
  std::uint64_t k = periods_ + 1;
  if (start_ + interval_ * static_cast<std::int64_t>(k) <= now) {
    // firings missed while the loop was busy collapse into the next one
    k = static_cast<std::uint64_t>((now - start_) / interval_) + 1;
  }
  periods_ = k;
  pending_ = loop_.asyncAt(start_ + interval_ * static_cast<std::int64_t>(k),
                           [self = shared_from_this()] { self->tick(); });
}

void Timer::tick() {
  {
    std::lock_guard lock(mutex_);
    pending_.reset();
  }
  // Invalidated after this task was taken from the loop: nothing fires.
  if (!valid_.load()) return;
  fires_.fetch_add(1);
  block_(*this);
  if (!repeats_) {
    valid_.store(false);
    return;
  }
  std::lock_guard lock(mutex_);
  // Checked again because the block may have invalidated the timer.
  if (valid_.load() && !pending_) scheduleNext();
}

void Timer::fire() {
  if (!valid_.load()) return;
  fires_.fetch_add(1);
  block_(*this);
  // The schedule is left untouched; only a one-shot timer is invalidated.
  if (!repeats_) invalidate();
}

void Timer::invalidate() {
  // A strong reference for the whole call: the task that cancel() drops may hold the last other
  // one.
  auto keep = weak_from_this().lock();
  valid_.store(false);
  std::optional<RunLoop::TaskId> pending;
  {
    std::lock_guard lock(mutex_);
    // The id is taken out under the lock, so it is cancelled only once even if tick or another
    // invalidate runs at the same time.
    pending.swap(pending_);
  }
  if (pending) loop_.cancel(*pending);
}

}  // namespace platform
