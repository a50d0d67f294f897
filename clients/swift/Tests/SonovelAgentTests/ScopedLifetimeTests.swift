import Foundation
import Testing

@testable import SonovelAgent

/// `withAgent { agent in … }`: the agent lives as long as the body runs.
@Suite(.needsAgent, .timeLimit(.minutes(1)))
struct ScopedLifetimeTests {
    struct Refused: Error {}

    @Test func theAgentIsClosedWhenTheBodyReturns() async throws {
        let path = try #require(agentPath)
        let (agent, state) = try await AgentClient.withAgent(executable: path) { agent in
            try await agent.play(["11"])
            return (agent, try await agent.state())
        }
        #expect(state.playing)
        #expect(try await within(patience) { try await agent.ended() }.status == .exited(0))
        #expect(agent.latestState?.playing == false)  // the last state at the end of input
    }

    @Test func theAgentIsClosedWhenTheBodyThrowsAndTheErrorPassesOn() async throws {
        let path = try #require(agentPath)
        let seen = Locked<AgentClient?>(nil)
        await #expect(throws: Refused.self) {
            try await AgentClient.withAgent(executable: path) { agent in
                seen.withLock { $0 = agent }
                throw Refused()
            }
        }
        let agent = try #require(seen.withLock { $0 })
        #expect(try await within(patience) { try await agent.ended() }.status == .exited(0))
    }

    @Test func theAgentIsKilledWhenTheTaskIsCancelled() async throws {
        let path = try #require(agentPath)
        let seen = Locked<AgentClient?>(nil)
        // A body that waits for something only the agent's end ends, and heeds no cancellation.
        let scope = Task {
            try await AgentClient.withAgent(executable: path) { agent in
                seen.withLock { $0 = agent }
                return await agent.connection.exited.waitIgnoringCancellation()
            }
        }
        try await within(patience) {
            while seen.withLock({ $0 }) == nil { try await Task.sleep(for: .milliseconds(2)) }
        }
        scope.cancel()
        #expect(try await within(patience) { try await scope.value }.status == .signalled(SIGKILL))
        let agent = try #require(seen.withLock { $0 })
        #expect(try await within(patience) { try await agent.ended() }.status == .signalled(SIGKILL))
    }
}
