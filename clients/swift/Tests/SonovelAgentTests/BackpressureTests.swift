import Foundation
import Dispatch
import Testing

@testable import SonovelAgent

/// An agent that stops reading its input (stopped with SIGSTOP, its input pipe full): no call
/// blocks, deadlines hold, what waits is bounded, and the requests still go out in order.
@Suite(.needsAgent, .timeLimit(.minutes(1)))
struct BackpressureTests {
    /// Lets the stopped agent go on: at `now()`, or after `limit` from another thread than the
    /// cooperative pool's, so that a client whose write blocks gets unstuck (and the test then
    /// sees that it was). `happened`: the time limit let it go on.
    final class Release: @unchecked Sendable {
        private let pid: pid_t
        private let state = Locked((done: false, late: false))

        init(_ agent: AgentClient, after limit: DispatchTimeInterval) {
            pid = agent.processIdentifier
            DispatchQueue.global().asyncAfter(deadline: .now() + limit) { [self] in
                if take(late: true) { _ = kill(pid, SIGCONT) }
            }
        }

        var happened: Bool { state.withLock { $0.late } }

        func now() {
            if take(late: false) { _ = kill(pid, SIGCONT) }
        }

        /// The agent is ended otherwise: no signal, ever (its id may be reused).
        func cancel() {
            _ = take(late: false)
        }

        private func take(late: Bool) -> Bool {
            state.withLock { state in
                if state.done { return false }
                state = (true, late)
                return true
            }
        }
    }

    @Test func aDeadlineHoldsWhileTheAgentsInputIsFull() async throws {
        let agent = try await launchSim()
        try await agent.play(["11"])
        try await agent.pause()
        try stop(agent)
        let release = Release(agent, after: .seconds(10))
        // Four times what a pipe holds, then seeks whose order must survive the wait.
        let fillers = (0..<4).map { _ in agent.submitRaw(paddedState(100_000), timeout: patience) }
        let seeks = (1...20).map { agent.submit(.seek(to: Double($0)), timeout: patience) }
        let laterState = agent.submit(.state, timeout: patience)
        let outcome: Result<Snapshot, any Error>
        do {
            outcome = .success(try await agent.state(timeout: .milliseconds(300)))
        } catch {
            outcome = .failure(error)
        }
        // Timed out, and while the agent was still stopped: no write held the call up.
        switch outcome {
        case .success(let state): Issue.record("answered (\(state)) instead of timing out")
        case .failure(let error):
            #expect(error as? AgentError == .deadlineExceeded(command: "state", timeout: .milliseconds(300)))
        }
        #expect(!release.happened, "the call returned only once the agent went on")
        release.now()
        for filler in fillers { #expect(try await filler.value["ok"] == true) }
        for seek in seeks { try await seek.value }
        #expect(try await laterState.value.position == 20)
        _ = await agent.close()
    }

    @Test func submittingFromTheMainActorNeverBlocksIt() async throws {
        let agent = try await launchSim()
        try stop(agent)
        let release = Release(agent, after: .seconds(10))
        let pending = await MainActor.run {
            (0..<4).map { _ in agent.submitRaw(paddedState(100_000)) }
        }
        #expect(!release.happened, "the main actor was held until the agent went on")
        release.now()
        for reply in pending { #expect(try await reply.value["ok"] == true) }
        _ = await agent.close()
    }

    @Test func theBacklogIsBoundedAndARequestBeyondItFailsAtOnce() async throws {
        let path = try #require(agentPath)
        let limit = 200_000
        let agent = try await AgentClient.launch(executable: path, readyTimeout: patience, inputBacklogLimit: limit)
        try stop(agent)
        let release = Release(agent, after: .seconds(10))
        var accepted: [PendingReply<JSONValue>] = []
        var refusal: (any Error)?
        // Well past what the pipe and the backlog hold together.
        for _ in 0..<40 {
            let pending = agent.submitRaw(paddedState(30_000))
            if let error = await failure(of: pending) {
                refusal = error
                break
            }
            accepted.append(pending)
        }
        #expect(refusal as? AgentError == .backlogFull(limit: limit))
        #expect(!release.happened)
        // What the client took: the pipe's share (at most 64 KiB here) and the backlog's.
        #expect(accepted.count * 30_000 <= limit + 128 * 1024)
        release.now()
        for reply in accepted { #expect(try await reply.value["ok"] == true) }
        // Once written, the backlog takes requests again.
        #expect(try await agent.state().playing == false)
        _ = await agent.close()
    }

    @Test func theEndOfInputWaitsForTheBacklogAndTheAgentsDeathFailsIt() async throws {
        // Ended while requests wait unwritten: they reach the agent first, then the end.
        let ending = try await launchSim()
        try stop(ending)
        let resume = Release(ending, after: .seconds(10))
        let written = (0..<4).map { _ in ending.submitRaw(paddedState(100_000), timeout: patience) }
        ending.endInput()
        await #expect(throws: AgentError.closed) { try await ending.state() }
        resume.now()
        for reply in written { #expect(try await reply.value["ok"] == true) }
        #expect(try await within(patience) { try await ending.ended() }.status == .exited(0))

        // Killed while requests wait unwritten: each fails with the exit, and no SIGPIPE.
        let dying = try await launchSim()
        try stop(dying)
        let release = Release(dying, after: .seconds(10))
        let lost = (0..<4).map { _ in dying.submitRaw(paddedState(100_000)) }
        #expect(!release.happened, "the submissions waited for the agent to go on")
        release.cancel()
        dying.kill(signal: SIGKILL)
        for reply in lost {
            do {
                _ = try await within(patience) { try await reply.value }
                Issue.record("a request to a killed agent was answered")
            } catch AgentError.agentExited(let exit) {
                #expect(exit.status == .signalled(SIGKILL))
            }
        }
    }

    /// The error of a request that failed at its submission; nil when it is on its way.
    private func failure(of pending: PendingReply<JSONValue>) async -> (any Error)? {
        guard let outcome = pending.slot.outcome.current else { return nil }
        if case .failure(let error) = outcome { return error }
        return nil
    }
}
