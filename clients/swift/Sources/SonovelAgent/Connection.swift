import Dispatch

#if canImport(Darwin)
import Darwin
#elseif canImport(Glibc)
import Glibc
#elseif canImport(Musl)
import Musl
#endif

/// One request on its way: its reply line (or failure) once known. The timer that ends its wait
/// at its deadline is guarded by the connection's lock.
final class ReplySlot: @unchecked Sendable {
    let outcome = Promise<Result<JSONValue, any Error>>()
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

/// The agent's process and its three pipes. Requests go through the `RequestWriter`, which hands
/// out the ids and never blocks, so that the order of submission is the order of the lines; a
/// reader thread reads the agent's output and hands each line on, in order: an event to every
/// reader of the events, a reply to the tasks awaiting it (their continuations are resumed by the
/// reader thread itself). A second thread keeps the last lines of standard error. At the end of
/// the output the reader waits for the process, then fails every waiting request with its exit.
final class Connection: @unchecked Sendable {
    let process: ChildProcess
    let events = EventFanOut()
    let eventBuffering: EventFanOut.Buffering
    private let writer: RequestWriter

    /// Guards everything below, and the timer of every slot.
    private let lock = Lock()
    private var waiting: [Int64: ReplySlot] = [:]
    private var exit: AgentExit?
    private var reaped = false
    private var latestState: Snapshot?

    let readyStatus = Promise<Result<AuthorizationStatus, AgentError>>()
    let exited = Promise<AgentExit>()

    private let stderrTail = Locked(StderrTail())
    private let stderrDone = DispatchSemaphore(value: 0)

    init(process: ChildProcess, eventBuffering: EventFanOut.Buffering, backlogLimit: Int) {
        self.process = process
        self.eventBuffering = eventBuffering
        writer = RequestWriter(fd: process.stdinFD, backlogLimit: backlogLimit)
        startThread { [self] in readErrors() }
        startThread { [self] in readOutput() }
    }

    // MARK: Requests

    /// Writes (or queues) the request `makeLine` gives for its id, and returns the slot its reply
    /// will fill. Never blocks; the deadline counts from this call.
    func submit(timeout: Duration?, command: String, _ makeLine: (Int64) -> String) -> ReplySlot {
        let deadline = timeout.map { ContinuousClock.now + $0 }
        let slot = ReplySlot()
        var failure: AgentError?
        var slotId: Int64 = 0
        let outcome = writer.submit(makeLine) { id in
            lock.withLock {
                if let exit {
                    failure = .agentExited(exit)
                    return false
                }
                slotId = id
                waiting[id] = slot
                return true
            }
        }
        switch outcome {
        case .accepted: break
        case .notAdmitted: break
        case .closed: failure = lock.withLock { exit.map { .agentExited($0) } } ?? .closed
        case .backlogFull: failure = .backlogFull(limit: writer.backlogLimit)
        case .failed(let code):
            lock.withLock { _ = waiting.removeValue(forKey: slotId) }
            failure = .writeFailed(errno: code)
        }
        if let failure {
            slot.outcome.fulfil(.failure(failure))
            return slot
        }
        if let deadline, let timeout {
            let timer = Task { [weak self] in
                do {
                    try await Task.sleep(until: deadline, clock: .continuous)
                } catch {
                    return
                }
                self?.expire(slot, id: slotId, AgentError.deadlineExceeded(command: command, timeout: timeout))
            }
            let done = lock.withLock {
                if slot.outcome.current != nil { return true }
                slot.timer = timer
                return false
            }
            if done { timer.cancel() }
        }
        return slot
    }

    /// The reply line (or the failure) of `slot`, once it is there; `CancellationError` when the
    /// awaiting task is cancelled first (the reply stays for the other awaiters).
    func wait(
        _ slot: ReplySlot, isolation: isolated (any Actor)? = #isolation
    ) async -> Result<JSONValue, any Error> {
        await slot.outcome.wait(isolation: isolation) ?? .failure(CancellationError())
    }

    /// Gives up waiting for `slot`'s reply: a reply that comes later is dropped. (An outcome that
    /// came first stays.)
    private func expire(_ slot: ReplySlot, id: Int64, _ error: any Error) {
        lock.withLock {
            slot.timer = nil
            if waiting[id] === slot { waiting[id] = nil }
        }
        slot.outcome.fulfil(.failure(error))
    }

    // MARK: The agent's state

    var lastState: Snapshot? { lock.withLock { latestState } }

    /// Ends the agent's input once every request submitted before is written; the agent then
    /// stops its player, writes a last state event and exits. Requests submitted afterwards fail
    /// with `.closed` until the agent has ended, then with `.agentExited`.
    func closeInput() {
        writer.close()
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
                readyStatus.fulfil(.success(status))
            default:
                break
            }
            events.yield(event)
            return
        }
        guard case .int(let id)? = line["id"] else { return }
        let taken = lock.withLock { () -> ReplySlot? in
            guard let slot = waiting.removeValue(forKey: id) else { return nil }
            if let timer = slot.timer {
                slot.timer = nil
                timer.cancel()
            }
            return slot
        }
        taken?.outcome.fulfil(.success(line))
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
        var info = siginfo_t()
        while waitid(P_PID, id_t(process.pid), &info, WEXITED | WNOWAIT) == -1 && errno == EINTR {}
        // Standard error ends with the process (unless the agent passed it on to a child).
        _ = stderrDone.wait(timeout: .now() + .seconds(2))
        var status: Int32 = 0
        lock.withLock {
            while waitpid(process.pid, &status, 0) == -1 && errno == EINTR {}
            reaped = true
        }
        let exit = AgentExit(status: ExitStatus(waitStatus: status),
                             stderr: stderrTail.withLock { $0.lines })
        let slots = lock.withLock {
            self.exit = exit
            defer { waiting = [:] }
            return waiting.sorted { $0.key < $1.key }.map(\.value)
        }
        // Requests submitted from now on fail with the exit at once.
        writer.abandon()
        for slot in slots {
            let timer = lock.withLock {
                defer { slot.timer = nil }
                return slot.timer
            }
            timer?.cancel()
            slot.outcome.fulfil(.failure(AgentError.agentExited(exit)))
        }
        readyStatus.fulfil(.failure(.agentExited(exit)))
        events.finish()
        exited.fulfil(exit)
    }
}
