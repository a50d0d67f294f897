import Dispatch

#if canImport(Darwin)
import Darwin
#elseif canImport(Glibc)
import Glibc
#elseif canImport(Musl)
import Musl
#endif

/// One request on its way: its reply (or failure) once known, and the tasks awaiting it. Its
/// fields are guarded by the connection's lock.
final class ReplySlot: @unchecked Sendable {
    var id: Int64 = 0
    var outcome: Result<JSONValue, any Error>?
    var waiters: [UnsafeContinuation<Result<JSONValue, any Error>, Never>] = []
    var timer: Task<Void, Never>?
}

/// The last lines of standard error.
struct StderrTail {
    static let maxLines = 20
    static let maxLineBytes = 4096
    var lines: [String] = []
    var partial: [UInt8] = []

    mutating func append(_ bytes: UnsafeBufferPointer<UInt8>) {
        for byte in bytes {
            if byte == 0x0A {
                endLine()
            } else if partial.count < Self.maxLineBytes {
                partial.append(byte)
            }
        }
    }

    mutating func endLine() {
        var line = partial
        if line.last == 0x0D { line.removeLast() }
        lines.append(String(decoding: line, as: UTF8.self))
        if lines.count > Self.maxLines { lines.removeFirst(lines.count - Self.maxLines) }
        partial.removeAll(keepingCapacity: true)
    }
}

/// The agent's process and its three pipes. Requests are written by the submitting thread under
/// `writeLock`, which also hands out the ids, so that the order of submission is the order of the
/// lines; a reader thread reads the agent's output and hands each line on, in order: an event to
/// the event stream, a reply to the task awaiting it (its continuation is resumed by the reader
/// thread itself). A second thread keeps the last lines of standard error. At the end of the
/// output the reader waits for the process, then fails every waiting request with its exit.
final class Connection: @unchecked Sendable {
    let process: ChildProcess
    let events: AsyncStream<AgentEvent>
    private let eventSink: AsyncStream<AgentEvent>.Continuation

    /// Guards `inputOpen` and the writes to the agent's input.
    private let writeLock = Lock()
    private var inputOpen = true

    /// Guards everything below, and the fields of every slot.
    private let lock = Lock()
    private var nextId: Int64 = 1
    private var waiting: [Int64: ReplySlot] = [:]
    private var exit: AgentExit?
    private var reaped = false
    private var latestState: Snapshot?
    private var readyStatus: AuthorizationStatus?
    private var readyWaiters: [UnsafeContinuation<Result<AuthorizationStatus, AgentError>, Never>] = []
    private var exitWaiters: [UnsafeContinuation<AgentExit, Never>] = []

    private let stderrTail = Locked(StderrTail())
    private let stderrDone = DispatchSemaphore(value: 0)

    init(process: ChildProcess, eventBuffering: AsyncStream<AgentEvent>.Continuation.BufferingPolicy) {
        self.process = process
        (events, eventSink) = AsyncStream.makeStream(of: AgentEvent.self, bufferingPolicy: eventBuffering)
        startThread { [self] in readErrors() }
        startThread { [self] in readOutput() }
    }

    // MARK: Requests

    /// Writes the request `makeLine` gives for its id, and returns the slot its reply will fill.
    func submit(timeout: Duration?, command: String, _ makeLine: (Int64) -> String) -> ReplySlot {
        let slot = ReplySlot()
        var failure: AgentError?
        writeLock.withLock {
            let id: Int64? = lock.withLock {
                if let exit {
                    failure = .agentExited(exit)
                    return nil
                }
                guard inputOpen else {
                    failure = .closed
                    return nil
                }
                let id = nextId
                nextId += 1
                slot.id = id
                waiting[id] = slot
                return id
            }
            guard let id else { return }
            var line = makeLine(id)
            let code = line.withUTF8 { writeAll(process.stdinFD, UnsafeRawBufferPointer($0)) }
            // EPIPE: the agent has gone; the reader fails the request with the agent's exit once
            // it has handed on the agent's last line.
            if code != 0 && code != EPIPE, lock.withLock({ waiting.removeValue(forKey: id) }) != nil {
                failure = .writeFailed(errno: code)
            }
        }
        if let failure {
            complete(slot, .failure(failure))
            return slot
        }
        if let timeout {
            let timer = Task { [weak self] in
                do {
                    try await Task.sleep(for: timeout)
                } catch {
                    return
                }
                self?.expire(slot, AgentError.deadlineExceeded(command: command, timeout: timeout))
            }
            let done = lock.withLock {
                if slot.outcome != nil { return true }
                slot.timer = timer
                return false
            }
            if done { timer.cancel() }
        }
        return slot
    }

    /// The reply line (or the failure) of `slot`, once it is there.
    func wait(_ slot: ReplySlot) async -> Result<JSONValue, any Error> {
        if let outcome = lock.withLock({ slot.outcome }) { return outcome }
        return await withTaskCancellationHandler {
            await withUnsafeContinuation { continuation in
                let outcome: Result<JSONValue, any Error>? = lock.withLock {
                    if let outcome = slot.outcome { return outcome }
                    slot.waiters.append(continuation)
                    return nil
                }
                if let outcome { continuation.resume(returning: outcome) }
            }
        } onCancel: {
            expire(slot, CancellationError())
        }
    }

    /// Gives up waiting for `slot`'s reply: a reply that comes later is dropped.
    private func expire(_ slot: ReplySlot, _ error: any Error) {
        let pending = lock.withLock { slot.outcome == nil && waiting.removeValue(forKey: slot.id) != nil }
        if pending { complete(slot, .failure(error)) }
    }

    /// Sets the outcome of a slot no longer in `waiting` and resumes its waiters.
    private func complete(_ slot: ReplySlot, _ outcome: Result<JSONValue, any Error>) {
        let (waiters, timer) = lock.withLock {
            slot.outcome = outcome
            defer {
                slot.waiters = []
                slot.timer = nil
            }
            return (slot.waiters, slot.timer)
        }
        timer?.cancel()
        for waiter in waiters { waiter.resume(returning: outcome) }
    }

    // MARK: The agent's state

    var lastState: Snapshot? { lock.withLock { latestState } }

    /// The status of the `ready` line, once it came; the agent's exit if it ended before.
    func ready() async -> Result<AuthorizationStatus, AgentError> {
        await withUnsafeContinuation { continuation in
            let known: Result<AuthorizationStatus, AgentError>? = lock.withLock {
                if let readyStatus { return .success(readyStatus) }
                if let exit { return .failure(.agentExited(exit)) }
                readyWaiters.append(continuation)
                return nil
            }
            if let known { continuation.resume(returning: known) }
        }
    }

    /// The agent's exit, once it came and every line before it was handed on.
    func ended() async -> AgentExit {
        await withUnsafeContinuation { continuation in
            let known: AgentExit? = lock.withLock {
                if let exit { return exit }
                exitWaiters.append(continuation)
                return nil
            }
            if let known { continuation.resume(returning: known) }
        }
    }

    /// Ends the agent's input; the agent then stops its player, writes a last state event and
    /// exits. Requests submitted afterwards fail with `.closed`.
    func closeInput() {
        writeLock.withLock {
            guard inputOpen else { return }
            inputOpen = false
            _ = close(process.stdinFD)
        }
    }

    /// Sends `signal` to the agent unless it has been waited for (so never to a reused id).
    func signal(_ signal: Int32) {
        lock.withLock {
            if !reaped { _ = kill(process.pid, signal) }
        }
    }

    // MARK: The reader threads

    private func readOutput() {
        let capacity = 1 << 16
        let buffer = UnsafeMutableBufferPointer<UInt8>.allocate(capacity: capacity)
        defer { buffer.deallocate() }
        var partial: [UInt8] = []
        while true {
            let count = read(process.stdoutFD, buffer.baseAddress!, capacity)
            if count < 0 && errno == EINTR { continue }
            if count <= 0 { break }
            var start = 0
            while start < count {
                guard let newline = memchr(buffer.baseAddress! + start, 0x0A, count - start) else {
                    partial.append(contentsOf: UnsafeBufferPointer(rebasing: buffer[start..<count]))
                    break
                }
                let end = buffer.baseAddress!.distance(to: newline.assumingMemoryBound(to: UInt8.self))
                if partial.isEmpty {
                    handle(UnsafeBufferPointer(rebasing: buffer[start..<end]))
                } else {
                    partial.append(contentsOf: UnsafeBufferPointer(rebasing: buffer[start..<end]))
                    partial.withUnsafeBufferPointer { handle($0) }
                    partial.removeAll(keepingCapacity: partial.capacity <= capacity)
                }
                start = end + 1
            }
        }
        // A last line without its line feed.
        if !partial.isEmpty { partial.withUnsafeBufferPointer { handle($0) } }
        _ = close(process.stdoutFD)
        finish()
    }

    /// Hands one line on: an event to the stream, a reply to its slot. A line that is not a JSON
    /// object (the agent writes none) is dropped.
    private func handle(_ bytes: UnsafeBufferPointer<UInt8>) {
        guard let line = try? JSONValue(parsing: bytes), case .object = line else { return }
        if line["ev"] != nil {
            let event = AgentEvent(line: line)
            switch event {
            case .state(let snapshot):
                lock.withLock { latestState = snapshot }
            case .ready(let status):
                let waiters = lock.withLock {
                    readyStatus = status
                    defer { readyWaiters = [] }
                    return readyWaiters
                }
                for waiter in waiters { waiter.resume(returning: .success(status)) }
            default:
                break
            }
            eventSink.yield(event)
            return
        }
        guard case .int(let id)? = line["id"] else { return }
        // One turn of the lock: the slot leaves the table and takes its outcome.
        let outcome: Result<JSONValue, any Error> = .success(line)
        let taken = lock.withLock { () -> ([UnsafeContinuation<Result<JSONValue, any Error>, Never>], Task<Void, Never>?)? in
            guard let slot = waiting.removeValue(forKey: id) else { return nil }
            slot.outcome = outcome
            defer {
                slot.waiters = []
                slot.timer = nil
            }
            return (slot.waiters, slot.timer)
        }
        guard let (waiters, timer) = taken else { return }
        timer?.cancel()
        for waiter in waiters { waiter.resume(returning: outcome) }
    }

    private func readErrors() {
        let capacity = 4096
        let buffer = UnsafeMutableBufferPointer<UInt8>.allocate(capacity: capacity)
        defer { buffer.deallocate() }
        while true {
            let count = read(process.stderrFD, buffer.baseAddress!, capacity)
            if count < 0 && errno == EINTR { continue }
            if count <= 0 { break }
            stderrTail.withLock { $0.append(UnsafeBufferPointer(rebasing: buffer[0..<count])) }
        }
        _ = close(process.stderrFD)
        stderrTail.withLock { if !$0.partial.isEmpty { $0.endLine() } }
        stderrDone.signal()
    }

    /// After the agent's last line: waits for the process and fails what still waits.
    private func finish() {
        // Waits for the exit without reaping the process, so that `signal` cannot reach another
        // process that reused the id.
        #if canImport(Darwin)
        var info = siginfo_t()
        while waitid(P_PID, id_t(process.pid), &info, WEXITED | WNOWAIT) == -1 && errno == EINTR {}
        #else
        var info = siginfo_t()
        while waitid(P_PID, id_t(process.pid), &info, WEXITED | WNOWAIT) == -1 && errno == EINTR {}
        #endif
        // Standard error ends with the process (unless the agent passed it on to a child).
        _ = stderrDone.wait(timeout: .now() + .seconds(2))
        var status: Int32 = 0
        lock.withLock {
            while waitpid(process.pid, &status, 0) == -1 && errno == EINTR {}
            reaped = true
        }
        let exit = AgentExit(status: ExitStatus(waitStatus: status),
                             stderr: stderrTail.withLock { $0.lines })
        let (slots, readies, exits) = lock.withLock {
            self.exit = exit
            defer {
                waiting = [:]
                readyWaiters = []
                exitWaiters = []
            }
            return (waiting.sorted { $0.key < $1.key }.map(\.value), readyWaiters, exitWaiters)
        }
        // Requests submitted from now on fail with the exit at once.
        closeInput()
        for slot in slots { complete(slot, .failure(AgentError.agentExited(exit))) }
        for waiter in readies { waiter.resume(returning: .failure(.agentExited(exit))) }
        eventSink.finish()
        for waiter in exits { waiter.resume(returning: exit) }
    }
}
