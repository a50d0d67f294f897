/// The agent's commands (docs/protocol.md, Commands), in the protocol's order.
public enum AgentCommand: String, Sendable, Hashable, CaseIterable {
    case status, authorize, canPlayCatalog, prepare, play, arm, handoff, clock, pause, resume
    case next, previous, seek, stop, state, readTaste, nowPlaying
}

/// One typed request: its command, its arguments, and how its reply's result reads. Made by the
/// static members below (`.state`, `.play(["11"])`), sent by `AgentClient.submit` or `send`.
public struct AgentRequest<Reply: Sendable>: Sendable {
    public let command: AgentCommand
    /// The arguments as they are written on the line, in order.
    public let arguments: [(String, JSONValue)]
    let decode: @Sendable (JSONValue) throws(DecodingFailure) -> Reply

    init(
        _ command: AgentCommand, _ arguments: [(String, JSONValue)] = [],
        decode: @escaping @Sendable (JSONValue) throws(DecodingFailure) -> Reply
    ) {
        self.command = command
        self.arguments = arguments
        self.decode = decode
    }

    /// The argument `name` as it is written on the line; nil when absent.
    public func argument(_ name: String) -> JSONValue? {
        arguments.last { $0.0 == name }?.1
    }

    /// For a fake `MusicAgent`: `value` as this request's reply (`AuthorizationStatus.authorized`
    /// for `.status`, `()` for `.play`, a `Snapshot` for `.state`, ...).
    /// - Throws: `AgentError.unexpectedReply` when `value` is not of the command's result type.
    public func reply<Value>(_ value: Value) throws -> Reply {
        guard let reply = value as? Reply else {
            throw AgentError.unexpectedReply(command: command.rawValue, reply: "\(value)")
        }
        return reply
    }

    /// The request line with this id, line feed included.
    func line(id: Int64) -> String {
        var out = "{\"id\":"
        out += String(id)
        out += ",\"cmd\":\""
        out += command.rawValue
        out += "\""
        for (key, value) in arguments {
            out += ",\""
            out += key
            out += "\":"
            value.write(to: &out)
        }
        out += "}\n"
        return out
    }
}

private func decodeTrue(_ result: JSONValue) throws(DecodingFailure) {
    guard result == .bool(true) else { throw DecodingFailure(reason: "not true") }
}

private func idsArgument(_ ids: [String]) -> (String, JSONValue) {
    ("ids", .array(ids.map { .string($0) }))
}

extension AgentRequest where Reply == AuthorizationStatus {
    /// The authorization status; never asks the user.
    public static var status: Self { Self(.status, decode: AuthorizationStatus.init(wire:)) }
    /// Asks the user when not asked yet, and waits for the answer however long.
    public static var authorize: Self { Self(.authorize, decode: AuthorizationStatus.init(wire:)) }
}

extension AgentRequest where Reply == Bool {
    /// Whether the subscription can play catalog songs (false when not authorized, or when it
    /// cannot be looked up).
    public static var canPlayCatalog: Self {
        Self(.canPlayCatalog) { result throws(DecodingFailure) in
            guard let value = result.boolValue else { throw DecodingFailure(reason: "not a boolean") }
            return value
        }
    }
}

extension AgentRequest where Reply == Void {
    /// Resolves the songs ahead of a start; never fails.
    public static func prepare(_ ids: [String]) -> Self {
        Self(.prepare, [idsArgument(ids)], decode: decodeTrue)
    }

    /// Replaces the queue with `ids` and starts at `ids[startIndex]`: from its beginning, or,
    /// with `startAt`, at `startAt` seconds as of the wall-clock instant `sampledAtMs` (absent:
    /// when the agent takes the request).
    public static func play(
        _ ids: [String], startIndex: Int = 0, startAt: Double? = nil, sampledAtMs: Double? = nil
    ) -> Self {
        var arguments = [idsArgument(ids), ("startIndex", JSONValue.int(Int64(startIndex)))]
        if let startAt { arguments.append(("startAt", .double(startAt))) }
        if let sampledAtMs { arguments.append(("sampledAtMs", .double(sampledAtMs))) }
        return Self(.play, arguments, decode: decodeTrue)
    }

    /// Loads and prepares `ids[startIndex]` ahead of a hand-off, without starting it.
    public static func arm(_ ids: [String], startIndex: Int = 0) -> Self {
        Self(.arm, [idsArgument(ids), ("startIndex", .int(Int64(startIndex)))], decode: decodeTrue)
    }

    public static var pause: Self { Self(.pause, decode: decodeTrue) }
    /// Fails with the player's error (and then writes no state event).
    public static var resume: Self { Self(.resume, decode: decodeTrue) }
    public static var next: Self { Self(.next, decode: decodeTrue) }
    public static var previous: Self { Self(.previous, decode: decodeTrue) }
    /// Seeks to `position` seconds (a negative position seeks to 0).
    public static func seek(to position: Double = 0) -> Self {
        Self(.seek, [("position", .double(position))], decode: decodeTrue)
    }
    /// Stops the player and forgets the armed song.
    public static var stop: Self { Self(.stop, decode: decodeTrue) }
    /// Fills the system's Now Playing entry; `.cleared` (no title) clears it.
    public static func nowPlaying(_ info: NowPlayingInfo) -> Self {
        Self(.nowPlaying, [("info", info.wire)], decode: decodeTrue)
    }
}

extension AgentRequest where Reply == HandoffMeasurement {
    /// Starts `ids[startIndex]` where the host's timeline has it now: it was at `position`
    /// seconds when the wall clock read `sampledAtMs` (absent: when the agent takes the request).
    public static func handoff(
        _ ids: [String], startIndex: Int = 0, position: Double = 0, sampledAtMs: Double? = nil
    ) -> Self {
        var arguments = [
            idsArgument(ids), ("startIndex", JSONValue.int(Int64(startIndex))),
            ("position", .double(position)),
        ]
        if let sampledAtMs { arguments.append(("sampledAtMs", .double(sampledAtMs))) }
        return Self(.handoff, arguments, decode: HandoffMeasurement.init(wire:))
    }
}

extension AgentRequest where Reply == ClockReading {
    /// The player's position at a wall-clock instant (takes about 50 ms while playing).
    public static var clock: Self { Self(.clock, decode: ClockReading.init(wire:)) }
}

extension AgentRequest where Reply == Snapshot {
    /// The snapshot of the player, as the `state` event carries it.
    public static var state: Self { Self(.state, decode: Snapshot.init(wire:)) }
}

extension AgentRequest where Reply == Taste {
    /// The user's listening taste; `limit` (default 200) bounds the recently played songs to
    /// min(limit, 30) and the library songs to min(limit, 500), a limit below 1 counting as 1.
    public static func readTaste(limit: Int = 200) -> Self {
        Self(.readTaste, [("limit", .int(Int64(limit)))], decode: Taste.init(wire:))
    }
}
