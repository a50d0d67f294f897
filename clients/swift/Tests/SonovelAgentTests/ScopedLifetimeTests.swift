import Testing

@testable import SonovelAgent

#if canImport(Glibc)
import Glibc
#elseif canImport(Darwin)
import Darwin
#endif

/// `withAgent { agent in … }`: the agent lives as long as the body runs.
@Suite(.enabled(if: agentPath != nil, "SONOVEL_AGENT_SIM names no agent (run-tests.sh sets it)"),
       .timeLimit(.minutes(1)))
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
        // The user takes a minute to answer; the body waits for it.
        let scenario = try scenarioFile(#"{"delays": {"authorize": [60000, 60000]}}"#)
        let scope = Task {
            try await AgentClient.withAgent(executable: path, arguments: ["--scenario", scenario]) { agent in
                seen.withLock { $0 = agent }
                return try await agent.authorize()
            }
        }
        try await within(patience) {
            while seen.withLock({ $0 }) == nil { try await Task.sleep(for: .milliseconds(2)) }
        }
        scope.cancel()
        await #expect(throws: (any Error).self) { _ = try await within(patience) { try await scope.value } }
        let agent = try #require(seen.withLock { $0 })
        #expect(try await within(patience) { try await agent.ended() }.status == .signalled(SIGKILL))
    }
}
