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
    /// timeout passed, the agent ended, ...) or `CancellationError` when the awaiting task is
    /// cancelled, which also gives the reply up. May be awaited more than once.
    public var value: Reply {
        get async throws {
            let line = try await connection.wait(slot).get()
            return try decode(line)
        }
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
/// - Requests are written when submitted, in the order of submission, from whatever task or
///   thread: a request submitted before another reaches the agent before it. `submit` writes
///   and returns at once; the reply is awaited later (`PendingReply.value`). `send` and the
///   methods named after the commands do both.
/// - Events come in line order through `events`, one `AsyncStream` with one consumer.
/// - When the agent ends, `events` finishes and every waiting request fails with
///   `AgentError.agentExited` (exit status and last lines of standard error), after every line
///   before the end was handed on. A request submitted after the end fails the same way; a write
///   to an agent that has gone never raises SIGPIPE in the host.
/// - `close()` ends the agent's input and returns its last state and exit. Dropping the client
///   ends the agent's input too.
public final class AgentClient: Sendable {
    let connection: Connection

    /// The status of the agent's `ready` line.
    public let initialStatus: AuthorizationStatus

    /// The agent's events, in the order it wrote them; the first is `ready`. Finishes when the
    /// agent ends. One consumer only (an `AsyncStream`); unconsumed events are kept.
    public var events: AsyncStream<AgentEvent> { connection.events }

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

    /// Starts the agent and waits for its `ready` line.
    ///
    /// - Parameters:
    ///   - executable: the path of `sonovel-agent` or `sonovel-agent-sim` (or a name on PATH).
    ///   - arguments: e.g. `["--scenario", path]` for `sonovel-agent-sim`.
    ///   - environment: the agent's whole environment; nil: the host's.
    ///   - readyTimeout: how long to wait for the `ready` line before the agent is killed.
    ///   - eventBuffering: what the event stream keeps while nobody consumes it.
    /// - Throws: `AgentError.launchFailed`; `.agentExited` when the agent ends before `ready` (a
    ///   bad scenario file: exit status 2 and the reason on standard error);
    ///   `.deadlineExceeded`.
    public static func launch(
        executable: String,
        arguments: [String] = [],
        environment: [String: String]? = nil,
        readyTimeout: Duration = .seconds(30),
        eventBuffering: AsyncStream<AgentEvent>.Continuation.BufferingPolicy = .unbounded
    ) async throws -> AgentClient {
        let process = try ChildProcess.spawn(
            executable: executable, arguments: arguments, environment: environment)
        let connection = Connection(process: process, eventBuffering: eventBuffering)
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
        let ready = await connection.ready()
        timer.cancel()
        switch ready {
        case .success(let status):
            return AgentClient(connection: connection, initialStatus: status)
        case .failure(let error):
            if timedOut.withLock({ $0 }) {
                throw AgentError.deadlineExceeded(command: "ready", timeout: readyTimeout)
            }
            throw error
        }
    }

    // MARK: Sending

    /// Writes `request` now and returns its reply to await later. Requests submitted one after
    /// the other (from any tasks) reach the agent in that order.
    /// - Parameter timeout: how long the reply may take from now; nil: no limit.
    public func submit<Reply>(_ request: AgentRequest<Reply>, timeout: Duration? = nil) -> PendingReply<Reply> {
        let slot = connection.submit(timeout: timeout, command: request.command.rawValue) { request.line(id: $0) }
        let command = request.command.rawValue
        let decode = request.decode
        return PendingReply(connection: connection, slot: slot, decode: { line in
            try AgentClient.result(of: line, command: command, decode)
        }, command: command)
    }

    /// Sends `request` and waits for its result.
    public func send<Reply>(_ request: AgentRequest<Reply>, timeout: Duration? = nil) async throws -> Reply {
        try await submit(request, timeout: timeout).value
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
    public func sendRaw(_ object: [String: JSONValue], timeout: Duration? = nil) async throws -> JSONValue {
        try await submitRaw(object, timeout: timeout).value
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

    /// Ends the agent's input and waits for the agent to end: it stops the player, writes a last
    /// state event and exits with status 0. Requests still waiting get no reply (they fail with
    /// `.agentExited`); requests submitted afterwards fail with `.closed`.
    /// - Parameter killAfter: when the agent has not ended this long after its input ended, it
    ///   is killed (SIGKILL); nil: wait however long.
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
        let exit = await connection.ended()
        killer?.cancel()
        return AgentTermination(lastState: connection.lastState, exit: exit)
    }

    /// Ends the agent's input without waiting (see `close()`): the agent stops its player, writes
    /// a last state event and exits; requests submitted afterwards fail with `.closed`.
    public func endInput() {
        connection.closeInput()
    }

    /// Sends a signal to the agent (SIGTERM by default; SIGKILL to be sure). Does nothing once
    /// the agent has ended. Its end then shows as usual: `events` finishes, waiting requests fail.
    public func kill(signal: Int32 = SIGTERM) {
        connection.signal(signal)
    }

    /// The agent's exit, once it has ended by itself or by `close` or `kill`.
    public func ended() async -> AgentExit {
        await connection.ended()
    }

    /// The wall clock in milliseconds since 1970, as `sampledAtMs` and the agent's `…Ms` values
    /// count it.
    public static func wallClockMs() -> Double {
        var now = timespec()
        clock_gettime(CLOCK_REALTIME, &now)
        return Double(now.tv_sec) * 1000 + Double(now.tv_nsec) / 1_000_000
    }
}

// MARK: - One method per command

extension AgentClient {
    /// "status": the authorization status; never asks the user.
    public func status(timeout: Duration? = nil) async throws -> AuthorizationStatus {
        try await send(.status, timeout: timeout)
    }
    /// "authorize": asks the user when not asked yet and waits for the answer, however long.
    public func authorize(timeout: Duration? = nil) async throws -> AuthorizationStatus {
        try await send(.authorize, timeout: timeout)
    }
    /// "canPlayCatalog": whether the subscription can play catalog songs.
    public func canPlayCatalog(timeout: Duration? = nil) async throws -> Bool {
        try await send(.canPlayCatalog, timeout: timeout)
    }
    /// "prepare": resolves the songs ahead of a start; never fails.
    public func prepare(_ ids: [String], timeout: Duration? = nil) async throws {
        try await send(.prepare(ids), timeout: timeout)
    }
    /// "play": replaces the queue and starts `ids[startIndex]` (see `AgentRequest.play`).
    public func play(
        _ ids: [String], startIndex: Int = 0, startAt: Double? = nil, sampledAtMs: Double? = nil,
        timeout: Duration? = nil
    ) async throws {
        try await send(.play(ids, startIndex: startIndex, startAt: startAt, sampledAtMs: sampledAtMs),
                       timeout: timeout)
    }
    /// "arm": loads and prepares the song ahead of a hand-off.
    public func arm(_ ids: [String], startIndex: Int = 0, timeout: Duration? = nil) async throws {
        try await send(.arm(ids, startIndex: startIndex), timeout: timeout)
    }
    /// "handoff": starts the song where the host's timeline has it now.
    public func handoff(
        _ ids: [String], startIndex: Int = 0, position: Double = 0, sampledAtMs: Double? = nil,
        timeout: Duration? = nil
    ) async throws -> HandoffMeasurement {
        try await send(.handoff(ids, startIndex: startIndex, position: position, sampledAtMs: sampledAtMs),
                       timeout: timeout)
    }
    /// "clock": the player's position at a wall-clock instant.
    public func clock(timeout: Duration? = nil) async throws -> ClockReading {
        try await send(.clock, timeout: timeout)
    }
    /// "pause".
    public func pause(timeout: Duration? = nil) async throws {
        try await send(.pause, timeout: timeout)
    }
    /// "resume": fails with the player's error.
    public func resume(timeout: Duration? = nil) async throws {
        try await send(.resume, timeout: timeout)
    }
    /// "next".
    public func next(timeout: Duration? = nil) async throws {
        try await send(.next, timeout: timeout)
    }
    /// "previous".
    public func previous(timeout: Duration? = nil) async throws {
        try await send(.previous, timeout: timeout)
    }
    /// "seek": to `position` seconds.
    public func seek(to position: Double, timeout: Duration? = nil) async throws {
        try await send(.seek(to: position), timeout: timeout)
    }
    /// "stop": stops the player and forgets the armed song.
    public func stop(timeout: Duration? = nil) async throws {
        try await send(.stop, timeout: timeout)
    }
    /// "state": the player's snapshot.
    public func state(timeout: Duration? = nil) async throws -> Snapshot {
        try await send(.state, timeout: timeout)
    }
    /// "readTaste": the user's listening taste.
    public func readTaste(limit: Int = 200, timeout: Duration? = nil) async throws -> Taste {
        try await send(.readTaste(limit: limit), timeout: timeout)
    }
    /// "nowPlaying": fills (or, with `.cleared`, clears) the system's Now Playing entry.
    public func nowPlaying(_ info: NowPlayingInfo, timeout: Duration? = nil) async throws {
        try await send(.nowPlaying(info), timeout: timeout)
    }
}
