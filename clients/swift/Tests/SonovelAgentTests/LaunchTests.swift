import Testing

@testable import SonovelAgent

/// Starting something that is not a working agent: the errors a host sees.
@Suite(.timeLimit(.minutes(1)))
struct LaunchTests {
    @Test func aChildThatEndsBeforeReadyGivesItsStatusAndStandardError() async throws {
        do {
            _ = try await AgentClient.launch(
                executable: "/bin/sh", arguments: ["-c", "echo first >&2; echo 'the reason' >&2; exit 3"])
            Issue.record("it started")
        } catch AgentError.agentExited(let exit) {
            #expect(exit.status == .exited(3))
            #expect(exit.stderr == ["first", "the reason"])
        }
    }

    @Test func aChildThatNeverSaysReadyIsKilledAtTheTimeout() async throws {
        await #expect(throws: AgentError.deadlineExceeded(command: "ready", timeout: .milliseconds(300))) {
            _ = try await AgentClient.launch(
                executable: "/bin/sh", arguments: ["-c", "exec sleep 600"], readyTimeout: .milliseconds(300))
        }
    }

    @Test func linesThatAreNotTheAgentsAreSkipped() async throws {
        // A stand-in agent: a line that is not JSON, a list, then ready and a reply to the first
        // request (id 1), then the end.
        let script = #"echo 'not json'; echo '[1]'; echo '{"ev":"ready","status":"authorized"}'; "#
            + #"read line; printf '{"id":1,"ok":true,"result":"denied"}'"#
        let agent = try await AgentClient.launch(executable: "/bin/sh", arguments: ["-c", script])
        #expect(agent.initialStatus == .authorized)
        // The last line came without its line feed, and still counts.
        #expect(try await agent.status() == .denied)
        #expect(try await agent.ended().status == .exited(0))
    }
}
