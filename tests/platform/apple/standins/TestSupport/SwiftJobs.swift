// Hands every job of Swift's global executor to the test, which runs it on its own thread when
// its virtual time comes (sonovel_test_swift_run_job): with the main dispatch queue drained by the
// same thread, everything the Swift shim does then runs on one thread, in an order that is the
// same on every run, and its sleeps pass in virtual time. Uses the runtime's documented hooks for
// custom executors (swift_task_enqueueGlobal_hook and its delayed variants).
import Dispatch

#if canImport(Glibc)
  import Glibc
#endif

// Where the jobs go: the job, and how long from now it may run (nanoseconds; 0 for at once).
public typealias JobSink = @convention(c) (UnsafeMutableRawPointer, UInt64) -> Void

nonisolated(unsafe) private var sink: JobSink?

private typealias Enqueue = @convention(thin) (UnownedJob) -> Void
private typealias EnqueueHook = @convention(thin) (UnownedJob, Enqueue) -> Void
private typealias EnqueueWithDelay = @convention(thin) (UInt64, UnownedJob) -> Void
private typealias EnqueueWithDelayHook = @convention(thin) (UInt64, UnownedJob, EnqueueWithDelay) -> Void
private typealias EnqueueWithDeadline =
  @convention(thin) (Int64, Int64, Int64, Int64, Int32, UnownedJob) -> Void
private typealias EnqueueWithDeadlineHook =
  @convention(thin) (Int64, Int64, Int64, Int64, Int32, UnownedJob, EnqueueWithDeadline) -> Void

private func hand(_ job: UnownedJob, after delay: UInt64) {
  sink!(unsafeBitCast(job, to: UnsafeMutableRawPointer.self), delay)
}

private func setHook<Hook>(_ name: String, _ hook: Hook) {
  guard let address = dlsym(nil, name) else {
    fatalError("The Swift runtime has no \(name)")
  }
  address.assumingMemoryBound(to: Optional<Hook>.self).pointee = hook
}

// Nanoseconds from now until a deadline of Swift's clocks (1: continuous, 2: suspending).
private func nanoseconds(untilSeconds seconds: Int64, _ nanoseconds: Int64, clock: Int32) -> UInt64 {
  var now = timespec()
  clock_gettime(clock == 1 ? CLOCK_BOOTTIME : CLOCK_MONOTONIC, &now)
  let left = (seconds - Int64(now.tv_sec)) * 1_000_000_000 + (nanoseconds - Int64(now.tv_nsec))
  return UInt64(max(left, 1))
}

@_cdecl("sonovel_test_swift_jobs_to")
public func sonovel_test_swift_jobs_to(_ to: JobSink) {
  sink = to
  setHook("swift_task_enqueueGlobal_hook", { job, _ in hand(job, after: 0) } as EnqueueHook)
  setHook(
    "swift_task_enqueueGlobalWithDelay_hook",
    { delay, job, _ in hand(job, after: max(delay, 1)) } as EnqueueWithDelayHook)
  setHook(
    "swift_task_enqueueGlobalWithDeadline_hook",
    { seconds, nanos, _, _, clock, job, _ in
      hand(job, after: nanoseconds(untilSeconds: seconds, nanos, clock: clock))
    } as EnqueueWithDeadlineHook)
}

@_cdecl("sonovel_test_swift_run_job")
public func sonovel_test_swift_run_job(_ job: UnsafeMutableRawPointer) {
  unsafeBitCast(job, to: UnownedJob.self).runSynchronously(
    on: globalConcurrentExecutor.asUnownedTaskExecutor())
}
