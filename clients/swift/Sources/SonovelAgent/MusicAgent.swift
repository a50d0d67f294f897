/// The agent as a host's code sees it: `AgentClient` is one; a host's tests give their code a fake
/// of their own instead (the package's README shows one). A fake implements `send` (the typed
/// methods below all go through it), `events`, `initialStatus` and `latestState`; its replies are
/// the commands' own result types, made with their public initialisers and handed back with
/// `AgentRequest.reply(_:)`.
public protocol MusicAgent: Sendable {
    /// The status of the agent's `ready` line.
    var initialStatus: AuthorizationStatus { get }
    /// The snapshot of the last `state` event read so far.
    var latestState: Snapshot? { get }
    /// A stream of the agent's events of its own, from now on, in line order; finishes when the
    /// agent ends.
    var events: AsyncStream<AgentEvent> { get }
    /// Sends `request` and waits for its result, at most `timeout` (nil: however long); runs on
    /// `isolation`, the caller's actor.
    func send<Reply>(
        _ request: AgentRequest<Reply>, timeout: Duration?, isolation: isolated (any Actor)?
    ) async throws -> Reply
}

// MARK: - One method per command

extension MusicAgent {
    /// "status": the authorization status; never asks the user.
    public func status(
        timeout: Duration? = nil, isolation: isolated (any Actor)? = #isolation
    ) async throws -> AuthorizationStatus {
        try await send(.status, timeout: timeout, isolation: isolation)
    }
    /// "authorize": asks the user when not asked yet and waits for the answer, however long.
    public func authorize(
        timeout: Duration? = nil, isolation: isolated (any Actor)? = #isolation
    ) async throws -> AuthorizationStatus {
        try await send(.authorize, timeout: timeout, isolation: isolation)
    }
    /// "canPlayCatalog": whether the subscription can play catalog songs.
    public func canPlayCatalog(
        timeout: Duration? = nil, isolation: isolated (any Actor)? = #isolation
    ) async throws -> Bool {
        try await send(.canPlayCatalog, timeout: timeout, isolation: isolation)
    }
    /// "prepare": resolves the songs ahead of a start; never fails.
    public func prepare(
        _ ids: [String], timeout: Duration? = nil, isolation: isolated (any Actor)? = #isolation
    ) async throws {
        try await send(.prepare(ids), timeout: timeout, isolation: isolation)
    }
    /// "play": replaces the queue and starts `ids[startIndex]` (see `AgentRequest.play`).
    public func play(
        _ ids: [String], startIndex: Int = 0, startAt: Double? = nil, sampledAtMs: Double? = nil,
        timeout: Duration? = nil,
        isolation: isolated (any Actor)? = #isolation
    ) async throws {
        try await send(.play(ids, startIndex: startIndex, startAt: startAt, sampledAtMs: sampledAtMs),
                       timeout: timeout, isolation: isolation)
    }
    /// "arm": loads and prepares the song ahead of a hand-off.
    public func arm(
        _ ids: [String], startIndex: Int = 0, timeout: Duration? = nil,
        isolation: isolated (any Actor)? = #isolation
    ) async throws {
        try await send(.arm(ids, startIndex: startIndex), timeout: timeout, isolation: isolation)
    }
    /// "handoff": starts the song where the host's timeline has it now.
    public func handoff(
        _ ids: [String], startIndex: Int = 0, position: Double = 0, sampledAtMs: Double? = nil,
        timeout: Duration? = nil,
        isolation: isolated (any Actor)? = #isolation
    ) async throws -> HandoffMeasurement {
        try await send(.handoff(ids, startIndex: startIndex, position: position, sampledAtMs: sampledAtMs),
                       timeout: timeout, isolation: isolation)
    }
    /// "clock": the player's position at a wall-clock instant.
    public func clock(
        timeout: Duration? = nil, isolation: isolated (any Actor)? = #isolation
    ) async throws -> ClockReading {
        try await send(.clock, timeout: timeout, isolation: isolation)
    }
    /// "pause".
    public func pause(
        timeout: Duration? = nil, isolation: isolated (any Actor)? = #isolation
    ) async throws {
        try await send(.pause, timeout: timeout, isolation: isolation)
    }
    /// "resume": fails with the player's error.
    public func resume(
        timeout: Duration? = nil, isolation: isolated (any Actor)? = #isolation
    ) async throws {
        try await send(.resume, timeout: timeout, isolation: isolation)
    }
    /// "next".
    public func next(
        timeout: Duration? = nil, isolation: isolated (any Actor)? = #isolation
    ) async throws {
        try await send(.next, timeout: timeout, isolation: isolation)
    }
    /// "previous".
    public func previous(
        timeout: Duration? = nil, isolation: isolated (any Actor)? = #isolation
    ) async throws {
        try await send(.previous, timeout: timeout, isolation: isolation)
    }
    /// "seek": to `position` seconds.
    public func seek(
        to position: Double, timeout: Duration? = nil, isolation: isolated (any Actor)? = #isolation
    ) async throws {
        try await send(.seek(to: position), timeout: timeout, isolation: isolation)
    }
    /// "stop": stops the player and forgets the armed song.
    public func stop(
        timeout: Duration? = nil, isolation: isolated (any Actor)? = #isolation
    ) async throws {
        try await send(.stop, timeout: timeout, isolation: isolation)
    }
    /// "state": the player's snapshot.
    public func state(
        timeout: Duration? = nil, isolation: isolated (any Actor)? = #isolation
    ) async throws -> Snapshot {
        try await send(.state, timeout: timeout, isolation: isolation)
    }
    /// "readTaste": the user's listening taste.
    public func readTaste(
        limit: Int = 200, timeout: Duration? = nil, isolation: isolated (any Actor)? = #isolation
    ) async throws -> Taste {
        try await send(.readTaste(limit: limit), timeout: timeout, isolation: isolation)
    }
    /// "nowPlaying": fills (or, with `.cleared`, clears) the system's Now Playing entry.
    public func nowPlaying(
        _ info: NowPlayingInfo, timeout: Duration? = nil,
        isolation: isolated (any Actor)? = #isolation
    ) async throws {
        try await send(.nowPlaying(info), timeout: timeout, isolation: isolation)
    }
}
