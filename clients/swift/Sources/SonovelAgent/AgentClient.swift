#if canImport(Darwin)
import Darwin
#elseif canImport(Glibc)
import Glibc
#elseif canImport(Musl)
import Musl
#endif

/// A request that was written to the agent and whose reply can be awaited later.
public struct PendingReply<Reply: Sendable>: Sendable {
    let connection: Connection
    let slot: ReplySlot
    let decode: @Sendable (JSONValue) throws -> Reply

    /// The command, as sent.
    public let command: String

    /// The reply's result, once it came: the typed result of a typed request (an error reply
    /// throws its `AgentError`), the whole reply line of a raw one. Throws `AgentError` (the
    /// timeout passed, the agent ended, ...), or `CancellationError` when the awaiting task is
    /// cancelled: that ends this task's wait only; the reply is still taken and other tasks (or a
    /// later await) get it. May be awaited more than once, by any number of tasks.
    public var value: Reply {
        get async throws { try await value(isolation: nil) }
    }

    func value(isolation: isolated (any Actor)?) async throws -> Reply {
        let line = try await connection.wait(slot, isolation: isolation).get()
        return try decode(line)
    }
}

/// How the agent ended after `close()`.
public struct AgentTermination: Sendable, Hashable {
    /// The last `state` event the agent wrote (after the end of its input it stops the player
    /// and writes one).
    public var lastState: Snapshot?
    public var exit: AgentExit
}

/// The Sonovel music agent, started as a child process and spoken to over its line protocol
/// (docs/protocol.md).
///
/// - No call blocks its caller. A request is written at once while the agent's input pipe has
///   room; otherwise it waits, in order, in the client's backlog, which a thread of the client's
///   own writes as the agent reads. A request's `timeout` counts from the call, whatever the write
///   is doing. Requests reach the agent in the order of submission, from whatever task or thread:
///   a request submitted before another reaches the agent before it. `submit` returns at once;
///   the reply is awaited later (`PendingReply.value`). `send` and the methods named after the
///   commands do both.
/// - What the client holds for an agent that stops reading is bounded: at most
///   `inputBacklogLimit` bytes of requests (1 MiB by default) wait unwritten; a request beyond
///   that fails at once with `AgentError.backlogFull` and is not sent. Events wait in each
///   reader's buffer, as its `bufferingPolicy` says.
/// - Every access to `events` (or `events(bufferingPolicy:)`) makes a stream of its own that gets
///   every event from then on, in line order. Ending one (cancelling its task) ends no other.
/// - When the agent ends, every stream of events finishes and every waiting request fails with
///   `AgentError.agentExited` (exit status and last lines of standard error), after every line
///   before the end was handed on. A request submitted after the end fails the same way; a write
///   to an agent that has gone never raises SIGPIPE in the host.
/// - `withAgent(executable:…) { agent in … }` ties the agent to a scope. Otherwise `close()` ends
///   the agent's input and returns its last state and exit; dropping the client ends the agent's
///   input too.
public final class AgentClient: MusicAgent {
    let connection: Connection

    /// The status of the agent's `ready` line.
    public let initialStatus: AuthorizationStatus

    /// A stream of the agent's events of its own, from now on, in the order the agent wrote them,
    /// kept as `launch(eventBuffering:)` said. Finishes when the agent ends (at once when it has
    /// ended), or when its task is cancelled, which ends no other stream.
    public var events: AsyncStream<AgentEvent> {
        connection.events.stream(buffering: connection.eventBuffering)
    }

    /// A stream of the agent's events of its own (see `events`), kept as `bufferingPolicy` says
    /// while its reader is behind.
    public func events(
        bufferingPolicy: AsyncStream<AgentEvent>.Continuation.BufferingPolicy
    ) -> AsyncStream<AgentEvent> {
        connection.events.stream(buffering: bufferingPolicy)
    }

    /// The process id of the agent.
    public var processIdentifier: Int32 { connection.process.pid }

    /// The snapshot of the last `state` event read so far. When a command's reply is awaited, the
    /// forced state event the agent wrote before it is already here.
    public var latestState: Snapshot? { connection.lastState }

    private init(connection: Connection, initialStatus: AuthorizationStatus) {
        self.connection = connection
        self.initialStatus = initialStatus
    }

    deinit {
        connection.closeInput()
    }

    /// The most bytes of requests the client keeps unwritten while the agent does not read.
    public static let defaultInputBacklogLimit = 1 << 20

    /// Starts the agent and waits for its `ready` line.
    ///
    /// - Parameters:
    ///   - executable: the path of `sonovel-agent` or `sonovel-agent-sim` (or a name on PATH).
    ///   - arguments: e.g. `["--scenario", path]` for `sonovel-agent-sim`.
    ///   - environment: the agent's whole environment; nil: the host's.
    ///   - readyTimeout: how long to wait for the `ready` line before the agent is killed.
    ///   - eventBuffering: what each stream of `events` keeps while its reader is behind.
    ///   - inputBacklogLimit: the most bytes of requests kept unwritten while the agent does not
    ///     read its input (a single longer request is still taken when nothing else waits).
    /// - Throws: `AgentError.launchFailed`; `.agentExited` when the agent ends before `ready` (a
    ///   bad scenario file: exit status 2 and the reason on standard error);
    ///   `.deadlineExceeded`; `CancellationError` at once when the task is cancelled, after
    ///   killing the agent it started.
    public static func launch(
        executable: String,
        arguments: [String] = [],
        environment: [String: String]? = nil,
        readyTimeout: Duration = .seconds(30),
        eventBuffering: AsyncStream<AgentEvent>.Continuation.BufferingPolicy = .unbounded,
        inputBacklogLimit: Int = defaultInputBacklogLimit
    ) async throws -> AgentClient {
        try Task.checkCancellation()
        let process = try ChildProcess.spawn(
            executable: executable, arguments: arguments, environment: environment)
        let connection = Connection(
            process: process, eventBuffering: eventBuffering, backlogLimit: inputBacklogLimit)
        let timedOut = Locked(false)
        let timer = Task {
            do {
                try await Task.sleep(for: readyTimeout)
            } catch {
                return
            }
            timedOut.withLock { $0 = true }
            connection.signal(SIGKILL)
        }
        let ready = await connection.readyStatus.wait()
        timer.cancel()
        switch ready {
        case .success(let status)?:
            return AgentClient(connection: connection, initialStatus: status)
        case .failure(let error)?:
            if timedOut.withLock({ $0 }) {
                throw AgentError.deadlineExceeded(command: "ready", timeout: readyTimeout)
            }
            throw error
        case nil:
            connection.signal(SIGKILL)
            throw CancellationError()
        }
    }

    /// Starts the agent, runs `body` with it, and ends it when `body` returns or throws: its
    /// input is closed and its end awaited (`close(killAfter:)`). When the task is cancelled the
    /// agent is killed (SIGKILL) at once, which fails what `body` awaits from it. Returns what
    /// `body` returns; rethrows what it throws.
    public static func withAgent<Value>(
        executable: String,
        arguments: [String] = [],
        environment: [String: String]? = nil,
        readyTimeout: Duration = .seconds(30),
        eventBuffering: AsyncStream<AgentEvent>.Continuation.BufferingPolicy = .unbounded,
        inputBacklogLimit: Int = defaultInputBacklogLimit,
        killAfter: Duration? = .seconds(10),
        isolation: isolated (any Actor)? = #isolation,
        _ body: (AgentClient) async throws -> Value
    ) async throws -> Value {
        let agent = try await launch(
            executable: executable, arguments: arguments, environment: environment,
            readyTimeout: readyTimeout, eventBuffering: eventBuffering,
            inputBacklogLimit: inputBacklogLimit)
        let outcome: Result<Value, any Error>
        do {
            outcome = .success(try await withTaskCancellationHandler {
                try await body(agent)
            } onCancel: {
                agent.kill(signal: SIGKILL)
            })
        } catch {
            outcome = .failure(error)
        }
        _ = await agent.close(killAfter: killAfter)
        return try outcome.get()
    }

    // MARK: Sending

    /// Writes `request` now (or queues it, when the agent's input is full) and returns its reply
    /// to await later; never blocks. Requests submitted one after the other (from any tasks)
    /// reach the agent in that order.
    /// - Parameter timeout: how long the reply may take from now, the write included; nil: no
    ///   limit. The protocol has no way to take a request back: one that timed out is still
    ///   written and served, and its reply, dropped here, still comes before later ones.
    public func submit<Reply>(_ request: AgentRequest<Reply>, timeout: Duration? = nil) -> PendingReply<Reply> {
        let slot = connection.submit(timeout: timeout, command: request.command.rawValue) { request.line(id: $0) }
        let command = request.command.rawValue
        let decode = request.decode
        return PendingReply(connection: connection, slot: slot, decode: { line in
            try AgentClient.result(of: line, command: command, decode)
        }, command: command)
    }

    /// Sends `request` and waits for its result, on the caller's actor.
    public func send<Reply>(
        _ request: AgentRequest<Reply>, timeout: Duration? = nil,
        isolation: isolated (any Actor)? = #isolation
    ) async throws -> Reply {
        try await submit(request, timeout: timeout).value(isolation: isolation)
    }

    /// The escape hatch, for commands this package does not know yet: writes `object` as one
    /// request line, with its `id` replaced by one of the client's own, and returns the whole
    /// reply line as it came (an error reply is returned, not thrown).
    public func submitRaw(_ object: [String: JSONValue], timeout: Duration? = nil) -> PendingReply<JSONValue> {
        let members = object.filter { $0.key != "id" }.sorted { $0.key < $1.key }
        let command = object["cmd"]?.stringValue ?? ""
        let slot = connection.submit(timeout: timeout, command: command) { id in
            var line = "{\"id\":" + String(id)
            for (key, value) in members {
                line += ","
                JSONValue.writeString(key, to: &line)
                line += ":"
                value.write(to: &line)
            }
            return line + "}\n"
        }
        return PendingReply(connection: connection, slot: slot, decode: { $0 }, command: command)
    }

    /// Sends `object` (see `submitRaw`) and waits for the whole reply line.
    public func sendRaw(
        _ object: [String: JSONValue], timeout: Duration? = nil,
        isolation: isolated (any Actor)? = #isolation
    ) async throws -> JSONValue {
        try await submitRaw(object, timeout: timeout).value(isolation: isolation)
    }

    static func result<Reply>(
        of line: JSONValue, command: String,
        _ decode: @Sendable (JSONValue) throws(DecodingFailure) -> Reply
    ) throws -> Reply {
        switch line["ok"] {
        case .bool(true)?:
            guard let result = line["result"] else { break }
            do {
                return try decode(result)
            } catch {
                throw AgentError.unexpectedReply(command: command, reply: line.description)
            }
        case .bool(false)?:
            guard let text = line["error"]?.stringValue else { break }
            throw AgentError(replyText: text)
        default:
            break
        }
        throw AgentError.unexpectedReply(command: command, reply: line.description)
    }

    // MARK: Ending

    /// Ends the agent's input (after the requests submitted before it are written) and waits for
    /// the agent to end: it stops the player, writes a last state event and exits with status 0.
    /// Requests still waiting get no reply (they fail with `.agentExited`); requests submitted
    /// afterwards fail with `.closed` until the agent has ended, then with `.agentExited`.
    /// - Parameter killAfter: when the agent has not ended this long after `close` was called, it
    ///   is killed (SIGKILL); nil: wait however long. When the task is cancelled, the agent is
    ///   killed at once (and its end still awaited, which SIGKILL makes quick).
    public func close(killAfter: Duration? = .seconds(10)) async -> AgentTermination {
        connection.closeInput()
        let connection = self.connection
        let killer = killAfter.map { limit in
            Task {
                do {
                    try await Task.sleep(for: limit)
                } catch {
                    return
                }
                connection.signal(SIGKILL)
            }
        }
        let exit: AgentExit
        if let ended = await connection.exited.wait() {
            exit = ended
        } else {
            connection.signal(SIGKILL)
            exit = await connection.exited.waitIgnoringCancellation()
        }
        killer?.cancel()
        return AgentTermination(lastState: connection.lastState, exit: exit)
    }

    /// Ends the agent's input without waiting (see `close()`): the agent stops its player, writes
    /// a last state event and exits; requests submitted afterwards fail with `.closed` (after
    /// the agent's end, with `.agentExited`).
    public func endInput() {
        connection.closeInput()
    }

    /// Sends a signal to the agent (SIGTERM by default; SIGKILL to be sure). Does nothing once
    /// the agent has ended. Its end then shows as usual: `events` finishes, waiting requests fail.
    public func kill(signal: Int32 = SIGTERM) {
        connection.signal(signal)
    }

    /// The agent's exit, once it has ended by itself or by `close` or `kill`.
    /// - Throws: `CancellationError` at once when the task is cancelled (the agent runs on).
    public func ended() async throws -> AgentExit {
        guard let exit = await connection.exited.wait() else { throw CancellationError() }
        return exit
    }

    /// The wall clock in milliseconds since 1970, as `sampledAtMs` and the agent's `…Ms` values
    /// count it.
    public static func wallClockMs() -> Double {
        var now = timespec()
        clock_gettime(CLOCK_REALTIME, &now)
        return Double(now.tv_sec) * 1000 + Double(now.tv_nsec) / 1_000_000
    }
}

