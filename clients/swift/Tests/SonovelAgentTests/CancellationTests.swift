import Foundation
import Testing

@testable import SonovelAgent

/// A cancelled task gives up its own wait only, and what waits on the agent's start or end
/// returns at once when its task is cancelled.
@Suite(.needsAgent, .timeLimit(.minutes(1)))
struct CancellationTests {
    @Test func aCancelledAwaiterLeavesTheReplyToTheOthers() async throws {
        let agent = try await launchSim(scenario: #"{"delays": {"authorize": [300, 300]}}"#)
        let pending = agent.submit(.authorize, timeout: patience)
        let cancelled = Task { try await pending.value }
        let other = Task { try await pending.value }
        try await Task.sleep(for: .milliseconds(20))
        cancelled.cancel()
        await #expect(throws: CancellationError.self) { try await within(patience) { try await cancelled.value } }
        #expect(try await within(patience) { try await other.value } == .authorized)
        // And a later await still gets it.
        #expect(try await pending.value == .authorized)
        _ = await agent.close()
    }

    @Test func aCancelledLaunchReturnsAtOnceAndEndsItsChild() async throws {
        let folder = FileManager.default.temporaryDirectory.appendingPathComponent("sonovel-\(UUID().uuidString)")
        try FileManager.default.createDirectory(at: folder, withIntermediateDirectories: true)
        let pidFile = folder.appendingPathComponent("pid").path
        // A child that never says ready, within a ready time-out far beyond the test's patience.
        let launching = Task {
            try await AgentClient.launch(
                executable: "/bin/sh", arguments: ["-c", "echo $$ > '\(pidFile)'; exec sleep 600"],
                readyTimeout: .seconds(600))
        }
        try await within(patience) {
            while (try? String(contentsOfFile: pidFile, encoding: .utf8))?.hasSuffix("\n") != true {
                try await Task.sleep(for: .milliseconds(2))
            }
        }
        let pid = try #require(pid_t(try String(contentsOfFile: pidFile, encoding: .utf8).dropLast()))
        launching.cancel()
        await #expect(throws: CancellationError.self) { _ = try await within(patience) { try await launching.value } }
        // The child is gone (killed, then waited for by the client).
        try await within(patience) {
            while kill(pid, 0) == 0 { try await Task.sleep(for: .milliseconds(2)) }
        }
    }

    @Test func aLaunchInACancelledTaskStartsNothing() async throws {
        let path = try #require(agentPath)
        let launching = Task {
            withUnsafeCurrentTask { $0?.cancel() }
            return try await AgentClient.launch(executable: path)
        }
        await #expect(throws: CancellationError.self) { _ = try await within(patience) { try await launching.value } }
    }

    @Test func endedReturnsAtOnceWhenItsTaskIsCancelled() async throws {
        let agent = try await launchSim()
        let waiting = Task { try await agent.ended() }
        try await Task.sleep(for: .milliseconds(20))
        waiting.cancel()
        await #expect(throws: CancellationError.self) { _ = try await within(patience) { try await waiting.value } }
        // The agent runs on.
        #expect(try await agent.state().playing == false)
        _ = await agent.close()
    }

    @Test func closeInACancelledTaskKillsTheAgent() async throws {
        let agent = try await launchSim()
        try stop(agent)  // a stopped agent would never end by the end of its input
        let closing = Task {
            withUnsafeCurrentTask { $0?.cancel() }
            return await agent.close(killAfter: nil)
        }
        let end = try await within(patience) { await closing.value }
        #expect(end.exit.status == .signalled(SIGKILL))
    }
}
