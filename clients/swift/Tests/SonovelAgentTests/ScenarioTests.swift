import Foundation
import Testing

@testable import SonovelAgent

/// The error paths a host reaches in its CI through `sonovel-agent-sim --scenario`
/// (docs/simulator.md, Scenarios).
@Suite(.needsAgent, .timeLimit(.minutes(1)))
struct ScenarioTests {
    static let refusedText = "The user has not allowed access to Apple Music."

    @Test func theUserRefusesAccess() async throws {
        let agent = try await launchSim(scenario: #"{"account": {"authorizeAnswer": "denied"}}"#)
        #expect(agent.initialStatus == .notDetermined)
        #expect(try await agent.authorize() == .denied)
        #expect(try await agent.status() == .denied)
        #expect(try await agent.canPlayCatalog() == false)
        // The catalog answers a refused user with an error: nothing can be started.
        await #expect(throws: AgentError.service(Self.refusedText)) { try await agent.play(["11"]) }
        await #expect(throws: AgentError.service(Self.refusedText)) { try await agent.arm(["11"]) }
        await #expect(throws: AgentError.service(Self.refusedText)) {
            _ = try await agent.handoff(["11"], position: 3)
        }
        try await agent.prepare(["11"])  // never fails
        let taste = try await agent.readTaste()
        #expect(taste.songs.isEmpty && taste.artists.isEmpty)
        #expect(try await agent.state() == Snapshot(playing: false, position: 0, duration: 0, nowId: nil))
        #expect(await agent.close().exit.status == .exited(0))
    }

    @Test func accessRefusedFromTheStart() async throws {
        for status in ["denied", "restricted"] {
            let agent = try await launchSim(scenario: #"{"account": {"initialStatus": "\#(status)"}}"#)
            #expect(agent.initialStatus.rawValue == status)
            #expect(try await agent.authorize().rawValue == status)
            await #expect(throws: AgentError.service(Self.refusedText)) { try await agent.play(["11"]) }
            _ = await agent.close()
        }
    }

    @Test func aFailingPlayLeavesItsSongCurrentAndStopped() async throws {
        let text = "The operation couldn't be completed."
        let agent = try await launchSim(
            scenario: #"{"failures": {"play": {"text": "\#(text)", "succeedFirst": 1, "times": 1}}}"#)
        let log = EventLog(agent)
        try await agent.play(["11"])
        await #expect(throws: AgentError.service(text)) { try await agent.play(["12"]) }
        // The queue was replaced before the player refused to start: the new song stands stopped
        // at its beginning, and the state event that tells it (the playing flag changed) came
        // before the error reply.
        let halted = Snapshot(playing: false, position: 0, duration: 132, nowId: "12")
        #expect(agent.latestState == halted)
        #expect(try await agent.state() == halted)
        let clock = try await agent.clock()
        #expect(clock.nowId == "12" && !clock.playing)
        // The failure was the only one: the next start plays.
        try await agent.resume()
        #expect(try await agent.state().playing)
        _ = await agent.close()
        #expect(log.states.contains(halted))
    }

    @Test func aBadScenarioFileEndsTheAgentWithStatus2AndItsReason() async throws {
        do {
            _ = try await launchSim(scenario: #"{"delays": {"startLatency": [90, 40]}}"#)
            Issue.record("the agent started")
        } catch AgentError.agentExited(let exit) {
            #expect(exit.status == .exited(2))
            #expect(exit.stderr.count == 1)
            #expect(exit.stderr.first?.contains("\"delays.startLatency\"") == true)
        }
        do {
            _ = try await AgentClient.launch(
                executable: try #require(agentPath), arguments: ["--scenario", "/nonexistent/s.json"])
            Issue.record("the agent started")
        } catch AgentError.agentExited(let exit) {
            #expect(exit.status == .exited(2))
            #expect(exit.stderr.first?.contains("/nonexistent/s.json") == true)
        }
    }

    @Test func aSlowStartMeetsItsDeadline() async throws {
        let agent = try await launchSim(scenario: #"{"delays": {"prepare": [60000, 60000]}}"#)
        await #expect(throws: AgentError.deadlineExceeded(command: "play", timeout: .milliseconds(200))) {
            try await agent.play(["11"], timeout: .milliseconds(200))
        }
        // The play goes on in the agent; the host's other requests are answered meanwhile.
        #expect(try await agent.status() == .notDetermined)
        _ = await agent.close()
    }
}
