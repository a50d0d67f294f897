#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sonovel {

// A thread of its own that runs jobs one at a time, in the order they were posted, started on the
// first post so that an agent that never needs it never pays for it. Between jobs it waits on a
// wake-up descriptor that post() and stop() make readable; a user with a loop of its own (libcurl's
// multi handle) gives an `Idle` that waits on that descriptor beside its own, and runs its own
// work meanwhile.
//
// When the worker is stopped (stop(), or the destructor), every job queued by then, and any job
// those jobs post, still runs to its end, in order, before the thread ends; the idle wait is not
// entered again. A job posted once the thread has ended is destroyed unrun, on the posting thread.
// A job that must not run at the end checks a flag of its owner's, set before stop().
// Jobs, and what they hold, are destroyed on the worker. A job must not throw.
//
// post() may be called from any thread, jobs included; stop() and the destructor from the owner's
// thread only, never from a job.
class WorkerThread {
 public:
  // Runs on the worker while no job is queued; returns once `wakeFd` is readable, or earlier (it
  // is called again as long as no job is queued). Without one, the worker just waits on `wakeFd`.
  using Idle = std::function<void(int wakeFd)>;

  // `name` is the thread's name (at most 15 characters, the kernel's limit).
  explicit WorkerThread(std::string name, Idle idle = {});
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Queues `job`. Throws std::system_error when the thread, or its wake-up descriptor, cannot be
  // had (too many threads or descriptors): `job` is then destroyed unrun, nothing is left behind,
  // and the next post tries again. Once the thread runs, post does not throw. An asynchronous
  // initiation that posts must catch this and complete with the failure: an exception thrown out
  // of an initiation ends the process.
  void post(std::function<void()> job);
  // Runs what is queued, then ends the thread and waits for it. Once is enough; later calls and
  // the destructor do nothing more.
  void stop();

 private:
  // Starts the thread and opens the wake-up descriptor; under lock_.
  void start();
  void wake() const;
  void drainWake() const;
  void loop();

  const std::string name_;
  const Idle idle_;
  std::mutex lock_;
  std::deque<std::function<void()>> jobs_;  // guarded by lock_
  bool stopping_ = false;                   // guarded by lock_
  bool started_ = false;                    // guarded by lock_
  bool ended_ = false;                      // guarded by lock_
  int wakeRead_ = -1;                       // set once, before the thread starts
  int wakeWrite_ = -1;
  std::thread thread_;
};

}  // namespace sonovel
