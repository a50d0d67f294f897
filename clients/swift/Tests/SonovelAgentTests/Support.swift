import Foundation
import Testing

@testable import SonovelAgent

/// The agent the tests drive: `SONOVEL_AGENT_SIM` names a built `sonovel-agent-sim`
/// (clients/swift/run-tests.sh sets it). Without it the tests that need an agent are skipped.
let agentPath: String? = ProcessInfo.processInfo.environment["SONOVEL_AGENT_SIM"].flatMap {
    $0.isEmpty ? nil : $0
}

extension Trait where Self == ConditionTrait {
    /// The suites that drive an agent run only when `SONOVEL_AGENT_SIM` names one.
    static var needsAgent: Self {
        .enabled(if: agentPath != nil, "SONOVEL_AGENT_SIM names no agent (run-tests.sh sets it)")
    }
}

/// The repository around the package, when the package is in it (docs/, README.md).
let repositoryRoot: URL? = {
    let root = URL(fileURLWithPath: #filePath)
        .deletingLastPathComponent()  // SonovelAgentTests
        .deletingLastPathComponent()  // Tests
        .deletingLastPathComponent()  // swift
        .deletingLastPathComponent()  // clients
        .deletingLastPathComponent()
    let marker = root.appendingPathComponent("docs/protocol.schema.json")
    return FileManager.default.fileExists(atPath: marker.path) ? root : nil
}()

let packageRoot = URL(fileURLWithPath: #filePath)
    .deletingLastPathComponent().deletingLastPathComponent().deletingLastPathComponent()

func repositoryFile(_ path: String) throws -> String {
    let root = try #require(repositoryRoot, "the package is not inside the agent's repository")
    return try String(contentsOf: root.appendingPathComponent(path), encoding: .utf8)
}

/// Generous: the tests run on loaded 2-core machines and under sanitizer builds next to them.
let patience: Duration = .seconds(30)

/// Writes `json` to a scenario file of its own and returns its path (the folder's name has a space,
/// as a host's paths may).
func scenarioFile(_ json: String) throws -> String {
    let folder = FileManager.default.temporaryDirectory
        .appendingPathComponent("sonovel scenarios \(UUID().uuidString)")
    try FileManager.default.createDirectory(at: folder, withIntermediateDirectories: true)
    let file = folder.appendingPathComponent("scenario.json")
    try json.write(to: file, atomically: true, encoding: .utf8)
    return file.path
}

/// Starts the simulated agent, with a scenario when one is given.
func launchSim(scenario: String? = nil) async throws -> AgentClient {
    let path = try #require(agentPath)
    let arguments = try scenario.map { ["--scenario", try scenarioFile($0)] } ?? []
    return try await AgentClient.launch(executable: path, arguments: arguments, readyTimeout: patience)
}

/// Every event of an agent, collected as they come, in order.
final class EventLog: @unchecked Sendable {
    private let state = NSLock()
    private var events: [AgentEvent] = []
    private var finished = false
    private var task: Task<Void, Never>?

    init(_ agent: AgentClient) {
        let stream = agent.events
        task = Task { [weak self] in
            for await event in stream {
                self?.append(event)
            }
            self?.finish()
        }
    }

    private func append(_ event: AgentEvent) { state.withLock { events.append(event) } }
    private func finish() { state.withLock { finished = true } }

    var all: [AgentEvent] { state.withLock { events } }
    var isFinished: Bool { state.withLock { finished } }
    var states: [Snapshot] {
        all.compactMap { if case .state(let snapshot) = $0 { return snapshot } else { return nil } }
    }

    /// Waits until `condition` holds for the events so far; false when it did not within `timeout`.
    func wait(timeout: Duration = patience, until condition: ([AgentEvent]) -> Bool) async -> Bool {
        let clock = ContinuousClock()
        let deadline = clock.now + timeout
        while clock.now < deadline {
            if condition(all) { return true }
            try? await Task.sleep(for: .milliseconds(5))
        }
        return condition(all)
    }

    func waitForFinish(timeout: Duration = patience) async -> Bool {
        await wait(timeout: timeout) { _ in self.isFinished }
    }
}

/// The typed result of `command` read from a reply's `result`, as the package reads it.
func decodeResult(_ command: AgentCommand, _ result: JSONValue) throws -> any Sendable {
    switch command {
    case .status: return try AgentRequest.status.decode(result)
    case .authorize: return try AgentRequest.authorize.decode(result)
    case .canPlayCatalog: return try AgentRequest.canPlayCatalog.decode(result)
    case .prepare: return try AgentRequest.prepare([]).decode(result)
    case .play: return try AgentRequest.play([]).decode(result)
    case .arm: return try AgentRequest.arm([]).decode(result)
    case .handoff: return try AgentRequest.handoff([]).decode(result)
    case .clock: return try AgentRequest.clock.decode(result)
    case .pause: return try AgentRequest.pause.decode(result)
    case .resume: return try AgentRequest.resume.decode(result)
    case .next: return try AgentRequest.next.decode(result)
    case .previous: return try AgentRequest.previous.decode(result)
    case .seek: return try AgentRequest.seek(to: 0).decode(result)
    case .stop: return try AgentRequest.stop.decode(result)
    case .state: return try AgentRequest.state.decode(result)
    case .readTaste: return try AgentRequest.readTaste().decode(result)
    case .nowPlaying: return try AgentRequest.nowPlaying(.cleared).decode(result)
    }
}

/// The first JSON object of `text` (after any words), without what follows it.
func firstObject(in text: Substring) throws -> JSONValue {
    let start = try #require(text.firstIndex(of: "{"))
    var depth = 0
    var inText = false
    var escaped = false
    var index = start
    while index < text.endIndex {
        let c = text[index]
        if inText {
            if escaped { escaped = false } else if c == "\\" { escaped = true } else if c == "\"" { inText = false }
        } else if c == "\"" {
            inText = true
        } else if c == "{" || c == "[" {
            depth += 1
        } else if c == "}" || c == "]" {
            depth -= 1
            if depth == 0 { return try JSONValue(parsing: String(text[start...index])) }
        }
        index = text.index(after: index)
    }
    throw JSONParseError(offset: 0, reason: "no whole object in \(text)")
}

/// A wait that passed its limit (a hang, turned into a failure).
struct TimedOut: Error, CustomStringConvertible {
    let limit: Duration
    var description: String { "still waiting after \(limit)" }
}

/// What `body` returns, or `TimedOut` once `limit` passed, even when `body` is stuck in a wait
/// that ignores cancellation (it is cancelled, and left behind).
func within<T: Sendable>(_ limit: Duration, _ body: @escaping @Sendable () async throws -> T) async throws -> T {
    let outcome = Promise<Result<T, any Error>>()
    let work = Task {
        do {
            outcome.fulfil(.success(try await body()))
        } catch {
            outcome.fulfil(.failure(error))
        }
    }
    let timer = Task {
        try? await Task.sleep(for: limit)
        outcome.fulfil(.failure(TimedOut(limit: limit)))
    }
    let result = await outcome.waitIgnoringCancellation()
    timer.cancel()
    if case .failure(let error) = result, error is TimedOut { work.cancel() }
    return try result.get()
}

/// Stops the agent (SIGSTOP) and returns once it has stopped, so that it reads nothing more.
func stop(_ agent: AgentClient) throws {
    let pid = agent.processIdentifier
    try #require(kill(pid, SIGSTOP) == 0)
    var info = siginfo_t()
    while waitid(P_PID, id_t(pid), &info, WSTOPPED | WNOWAIT) == -1 && errno == EINTR {}
}

/// A request line of about `bytes` bytes that the agent answers at once ("state" with a member
/// it ignores).
func paddedState(_ bytes: Int) -> [String: JSONValue] {
    ["cmd": "state", "pad": .string(String(repeating: "x", count: bytes))]
}
