import Dispatch

#if canImport(Darwin)
import Darwin
#elseif canImport(Glibc)
import Glibc
#elseif canImport(Musl)
import Musl
#endif

/// The agent's input, written without ever blocking the caller. The descriptor is non-blocking: a
/// request is written at once while the pipe has room; what does not fit waits in a backlog, in
/// order, which a thread of the writer's own writes as the agent reads. Ids are handed out under
/// the writer's lock, so the order of the calls is the order of the ids and of the lines.
final class RequestWriter: @unchecked Sendable {
    enum Outcome {
        /// Written, or queued behind the backlog.
        case accepted
        /// Not written: the input was closed.
        case closed
        /// Not written: the backlog would pass its limit.
        case backlogFull
        /// Not written: `admit` said no.
        case notAdmitted
        /// Not written: the write failed with this errno (other than the agent having gone).
        case failed(Int32)
    }

    private enum State { case open, closing, closed }
    private enum Step { case idle, blocked, stop }

    private let fd: Int32
    /// The most bytes of lines that wait unwritten (a line alone may be longer).
    let backlogLimit: Int

    private let lock = Lock()
    private var state = State.open
    private var nextId: Int64 = 1
    private var backlog: [UInt8] = []
    private var backlogStart = 0
    private var threadStarted = false
    private let wake = DispatchSemaphore(value: 0)

    init(fd: Int32, backlogLimit: Int) {
        self.fd = fd
        self.backlogLimit = backlogLimit
        let flags = fcntl(fd, F_GETFL)
        _ = fcntl(fd, F_SETFL, flags | O_NONBLOCK)
    }

    private var pendingCount: Int { backlog.count - backlogStart }

    /// Writes (or queues) the line `makeLine` gives for the next id, once `admit` took that id.
    func submit(_ makeLine: (Int64) -> String, admit: (Int64) -> Bool) -> Outcome {
        lock.withLock {
            guard state == .open else { return .closed }
            let id = nextId
            nextId += 1
            var line = makeLine(id)
            let size = line.utf8.count
            if pendingCount > 0 && pendingCount + size > backlogLimit { return .backlogFull }
            guard admit(id) else { return .notAdmitted }
            if pendingCount > 0 {
                backlog.append(contentsOf: line.utf8)
                return .accepted
            }
            let (written, code) = line.withUTF8 { writeSome(fd, UnsafeRawBufferPointer($0)) }
            if written == size { return .accepted }
            if code == EAGAIN || code == EWOULDBLOCK {
                backlog.append(contentsOf: line.utf8.dropFirst(written))
                startOrWakeThread()
                return .accepted
            }
            // EPIPE: the agent has gone; its end fails the request with the agent's exit.
            if code == EPIPE { return .accepted }
            if written == 0 { return .failed(code) }
            // Half a line went out: nothing after it could be read right, so the input ends.
            closeLocked()
            return .accepted
        }
    }

    /// Ends the agent's input once the backlog is written.
    func close() {
        lock.withLock {
            guard state == .open else { return }
            if pendingCount == 0 {
                closeLocked()
            } else {
                state = .closing
                wake.signal()
            }
        }
    }

    /// Ends the agent's input now, dropping the backlog (the agent has ended).
    func abandon() {
        lock.withLock {
            backlog = []
            backlogStart = 0
            closeLocked()
        }
    }

    private func closeLocked() {
        if state != .closed { closeDescriptor(fd) }
        state = .closed
        if threadStarted { wake.signal() }
    }

    private func startOrWakeThread() {
        if threadStarted {
            wake.signal()
        } else {
            threadStarted = true
            startThread { [self] in drain() }
        }
    }

    /// The writer's thread: writes the backlog as the agent reads, waits (in poll) while the pipe
    /// is full, sleeps while there is no backlog, and ends with the input.
    private func drain() {
        while true {
            let step: Step = lock.withLock {
                guard state != .closed else { return .stop }
                if pendingCount > 0 {
                    let (written, code) = backlog.withUnsafeBytes { bytes in
                        writeSome(fd, UnsafeRawBufferPointer(rebasing: bytes[backlogStart...]))
                    }
                    backlogStart += written
                    if pendingCount == 0 {
                        backlog.removeAll(keepingCapacity: backlog.capacity <= 1 << 16)
                        backlogStart = 0
                    } else if backlogStart > 1 << 16 && backlogStart > pendingCount {
                        backlog.removeFirst(backlogStart)
                        backlogStart = 0
                    }
                    if code != 0 && code != EAGAIN && code != EWOULDBLOCK {
                        // The agent has gone (EPIPE) or its input broke: nothing more can be sent.
                        backlog = []
                        backlogStart = 0
                        closeLocked()
                        return .stop
                    }
                }
                if pendingCount > 0 { return .blocked }
                if state == .closing {
                    closeLocked()
                    return .stop
                }
                return .idle
            }
            switch step {
            case .stop:
                return
            case .idle:
                wake.wait()
            case .blocked:
                // Woken when the agent reads, or after a while to see whether the input closed.
                var entry = pollfd(fd: fd, events: Int16(POLLOUT), revents: 0)
                _ = poll(&entry, 1, 100)
            }
        }
    }
}

private func closeDescriptor(_ fd: Int32) {
    _ = close(fd)
}

/// Writes as much of `bytes` to the non-blocking `fd` as it takes, retrying short writes and
/// interruptions. Returns the bytes written and 0, or the errno that stopped it (EAGAIN: the pipe
/// is full). A write to a pipe whose reader has gone fails with EPIPE and raises no SIGPIPE in the
/// host: on macOS the descriptor refuses it (F_SETNOSIGPIPE); on Linux the signal is blocked in
/// the writing thread for the write and a SIGPIPE it raised is taken back before the thread's
/// mask is restored, so no other thread and no signal handler sees it.
func writeSome(_ fd: Int32, _ bytes: UnsafeRawBufferPointer) -> (Int, Int32) {
    #if !canImport(Darwin)
    var pipeSignal = sigset_t()
    sigemptyset(&pipeSignal)
    sigaddset(&pipeSignal, SIGPIPE)
    var previous = sigset_t()
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous)
    let alreadyBlocked = sigismember(&previous, SIGPIPE) == 1
    defer {
        if !alreadyBlocked { pthread_sigmask(SIG_SETMASK, &previous, nil) }
    }
    #endif
    var offset = 0
    while offset < bytes.count {
        let written = write(fd, bytes.baseAddress! + offset, bytes.count - offset)
        if written >= 0 {
            offset += written
            continue
        }
        let code = errno
        if code == EINTR { continue }
        #if !canImport(Darwin)
        if code == EPIPE && !alreadyBlocked {
            // The SIGPIPE this write raised is pending on this thread: take it back.
            var zero = timespec(tv_sec: 0, tv_nsec: 0)
            while sigtimedwait(&pipeSignal, nil, &zero) == -1 && errno == EINTR {}
        }
        #endif
        return (offset, code)
    }
    return (offset, 0)
}
