import Foundation
import Testing

@testable import SonovelAgent

/// The package against `sonovel-agent-sim`, over pipes and in real time. Every wait has a
/// generous limit and no test asserts a speed.
@Suite(.needsAgent, .timeLimit(.minutes(2)))
struct AgentTests {
    @Test func launchReadsTheReadyLineAndTheEventsComeFromThenOn() async throws {
        let agent = try await launchSim()
        #expect(agent.initialStatus == .notDetermined)
        let log = EventLog(agent)
        try await agent.play(["11"])
        #expect(await log.wait { !$0.isEmpty })
        // The ready line came before the stream was made.
        guard case .state(let first)? = log.all.first else {
            Issue.record("the first event is not the play's state: \(log.all)")
            return
        }
        #expect(first.nowId == "11")
        let end = await agent.close()
        #expect(end.exit.status == .exited(0))
        #expect(await log.waitForFinish())
    }

    @Test func everyCommandHasAMethodThatTheAgentAnswers() async throws {
        let agent = try await launchSim()
        let log = EventLog(agent)
        for (command, call) in SchemaSync.methods {
            do {
                try await call(agent)
            } catch {
                Issue.record("\(command): \(error)")
            }
        }
        #expect(log.all.contains { if case .started = $0 { return true } else { return false } })
        _ = await agent.close()
    }

    @Test func typedResults() async throws {
        let agent = try await launchSim()
        #expect(try await agent.status() == .notDetermined)
        #expect(try await agent.authorize() == .authorized)
        #expect(try await agent.canPlayCatalog())
        try await agent.play(["11", "12"], startIndex: 1)
        // The forced state event came before the reply.
        #expect(agent.latestState?.nowId == "12")
        #expect(agent.latestState?.playing == true)
        let state = try await agent.state()
        #expect(state.nowId == "12" && state.playing && state.duration == 132)
        let clock = try await agent.clock()
        #expect(clock.nowId == "12" && clock.playing)
        let now = AgentClient.wallClockMs()
        #expect(abs(clock.atMs - now) < 60_000)
        let log = EventLog(agent)
        let measurement = try await agent.handoff(["13"], position: 20, sampledAtMs: now)
        #expect(measurement.dist != nil)
        #expect(measurement.target >= 20)
        // Confirmed within the watch's 4 s on any machine this runs on; a confirmed start has its
        // instants, and its `started` event came before the reply.
        if measurement.confirmed {
            #expect(measurement.confirmMs != nil)
            #expect(await log.wait { $0.contains { if case .started = $0 { true } else { false } } })
        } else {
            Issue.record("the hand-off was not confirmed: \(measurement)")
        }
        let taste = try await agent.readTaste(limit: 2)
        #expect(taste.songs.filter { $0.source == .recent }.count == 2)
        #expect(taste.songs.filter { $0.source == .library }.count == 2)
        #expect(taste.songs.first?.kind == .album)
        #expect(taste.songs.contains { $0.playCount != nil })
        #expect(!taste.artists.isEmpty)
        try await agent.nowPlaying(.cleared)
        let end = await agent.close()
        #expect(end.lastState?.playing == false)
        #expect(end.exit == AgentExit(status: .exited(0), stderr: []))
    }

    @Test func theAgentsOwnErrorsAreCasesAndTheirTextsStayWhole() async throws {
        let agent = try await launchSim()
        await #expect(throws: AgentError.noSongs) { try await agent.play([]) }
        await #expect(throws: AgentError.noSongs) { try await agent.play(["", ""]) }
        // Nineteen digits name no song of the simulated catalog.
        await #expect(throws: AgentError.startSongNotFound) {
            try await agent.play(["1234567890123456789"])
        }
        let unknown = try await agent.sendRaw(["cmd": "dance"])
        #expect(unknown["ok"] == false)
        let text = try #require(unknown["error"]?.stringValue)
        #expect(AgentError(replyText: text) == .unknownCommand("dance"))
        #expect(AgentError(replyText: text).replyText == text)
        let outOfRange = try await agent.sendRaw(["cmd": "readTaste", "limit": .double(1e19)])
        let rangeText = try #require(outOfRange["error"]?.stringValue)
        #expect(AgentError(replyText: rangeText) == .integerOutOfRange(argument: "limit"))
        #expect(AgentError(replyText: rangeText).replyText == rangeText)
        _ = await agent.close()
    }

    @Test func theEscapeHatchSendsAnyObjectAndReturnsTheWholeReply() async throws {
        let agent = try await launchSim()
        let reply = try await agent.sendRaw(["cmd": "state", "id": "the host's own", "extra": [1, 2]])
        #expect(reply["ok"] == true)
        #expect(reply["id"]?.int64Value != nil)  // the client's id, not the one given
        #expect(reply["result"]?["playing"] == false)
        let pending = agent.submitRaw(["cmd": "seek", "position": 3.5])
        #expect(try await pending.value["result"] == true)
        #expect(try await pending.value["result"] == true)  // awaited twice
        _ = await agent.close()
    }

    @Test func eventsComeInLineOrder() async throws {
        let agent = try await launchSim()
        let log = EventLog(agent)
        try await agent.play(["11"])
        try await agent.seek(to: 50)
        try await agent.pause()
        try await agent.seek(to: 7)
        try await agent.resume()
        try await agent.stop()
        let stopped = Snapshot(playing: false, position: 0, duration: 131, nowId: "11")
        #expect(await log.wait { _ in log.states.last == stopped })
        // The forced state events of the seeks, the pause, the resume and the stop, in order.
        let positions = log.states.map(\.position)
        let seekTo50 = try #require(positions.firstIndex { $0 >= 50 })
        let seekTo7 = try #require(positions.lastIndex { $0 >= 7 && $0 < 8 })
        #expect(seekTo50 < seekTo7)
        _ = await agent.close()
    }

    /// docs/protocol.md, Requests that overlap: a "pause" sent while "play" waits for the service
    /// acts on what the player held at its own moment, and the song then plays.
    @Test func submittedRequestsReachTheAgentInOrderAndOverlap() async throws {
        let agent = try await launchSim()
        let log = EventLog(agent)
        let play = agent.submit(.play(["11"]))
        let pause = agent.submit(.pause)
        try await pause.value
        try await play.value
        // The pause found nothing playing yet (its forced event has no song), and the song then
        // played: the lines of docs/protocol.md. Had the pause reached the agent after the play,
        // the song would stand paused.
        let playing = Snapshot(playing: true, position: 0, duration: 131, nowId: "11")
        #expect(await log.wait { _ in log.states.contains(playing) })
        let states = log.states
        let paused = try #require(states.firstIndex { !$0.playing && $0.nowId == nil })
        #expect(paused < states.firstIndex(of: playing)!)
        #expect(!states.contains { !$0.playing && $0.nowId == "11" })
        #expect(try await agent.state().playing)
        _ = await agent.close()
    }

    @Test func requestsSubmittedFromDifferentTasksKeepTheirOrder() async throws {
        let agent = try await launchSim()
        try await agent.play(["11"])
        try await agent.pause()
        // Each task submits once the task before it has submitted (not once it has its reply):
        // the later seek must reach the agent later, whatever task runs when.
        for round in 0..<50 {
            let first = Double(round)
            let second = Double(round) + 0.5
            let (submitted, signal) = AsyncStream.makeStream(of: Void.self)
            let earlier = Task.detached {
                let pending = agent.submit(.seek(to: first))
                signal.yield()
                try await pending.value
            }
            var iterator = submitted.makeAsyncIterator()
            await iterator.next()
            let later = Task.detached { try await agent.submit(.seek(to: second)).value }
            try await later.value
            try await earlier.value
            #expect(try await agent.state().position == second)
        }
        _ = await agent.close()
    }

    @Test func manyTasksSubmittingAtOnceGetTheirOwnReplies() async throws {
        let agent = try await launchSim()
        try await withThrowingTaskGroup(of: Void.self) { group in
            for n in 0..<200 {
                group.addTask {
                    if n % 2 == 0 {
                        #expect(try await agent.status() == .notDetermined)
                    } else {
                        let reply = try await agent.sendRaw(["cmd": "nowPlaying", "info": ["title": .string("n\(n)")]])
                        #expect(reply["result"] == true)
                    }
                }
            }
            try await group.waitForAll()
        }
        _ = await agent.close()
    }

    @Test func aDeadlineFailsTheRequestAndTheLateReplyIsDropped() async throws {
        // The user takes a minute to answer the question of "authorize".
        let agent = try await launchSim(scenario: #"{"delays": {"authorize": [60000, 60000]}}"#)
        let clock = ContinuousClock()
        let start = clock.now
        await #expect(throws: AgentError.deadlineExceeded(command: "authorize", timeout: .milliseconds(300))) {
            try await agent.authorize(timeout: .milliseconds(300))
        }
        #expect(clock.now - start >= .milliseconds(300))
        // The agent goes on; a deadline that does not pass changes nothing.
        #expect(try await agent.state(timeout: patience).playing == false)
        _ = await agent.close()
    }

    @Test func cancellingTheAwaitingTaskEndsItsWait() async throws {
        let agent = try await launchSim(scenario: #"{"delays": {"authorize": [60000, 60000]}}"#)
        let waiting = Task { try await agent.authorize() }
        try await Task.sleep(for: .milliseconds(50))
        waiting.cancel()
        await #expect(throws: CancellationError.self) { try await within(patience) { try await waiting.value } }
        #expect(try await agent.status() == .notDetermined)
        _ = await agent.close()
    }

    @Test func closingReturnsTheLastStateAndTheExitAndFailsWhatWaits() async throws {
        let agent = try await launchSim(scenario: #"{"delays": {"authorize": [60000, 60000]}}"#)
        let log = EventLog(agent)
        try await agent.play(["11"])
        let waiting = agent.submit(.authorize)
        let end = await agent.close()
        #expect(end.exit.status == .exited(0))
        #expect(end.lastState == Snapshot(playing: false, position: 0, duration: 131, nowId: "11"))
        // Requests still waiting get no reply.
        await #expect(throws: AgentError.agentExited(end.exit)) { try await within(patience) { try await waiting.value } }
        #expect(await log.waitForFinish())
        // The last event is the last state line.
        #expect(log.all.last == .state(end.lastState!))
        // After the exit, a request fails at once, without writing.
        await #expect(throws: AgentError.agentExited(end.exit)) { try await agent.state() }
        #expect(try await agent.ended() == end.exit)
    }

    @Test func aRequestSubmittedAfterTheEndOfInputFails() async throws {
        let agent = try await launchSim(scenario: #"{"delays": {"authorize": [60000, 60000]}}"#)
        let waiting = agent.submit(.authorize)
        agent.endInput()
        do {
            _ = try await agent.state()
            Issue.record("a request after the end of input was answered")
        } catch AgentError.closed {
        } catch AgentError.agentExited {
            // The agent may have ended already.
        }
        let end = await agent.close()
        await #expect(throws: AgentError.agentExited(end.exit)) { try await within(patience) { try await waiting.value } }
    }

    @Test func theAgentKilledFailsWaitingRequestsWithTheStatusAndEndsTheEvents() async throws {
        let agent = try await launchSim(scenario: #"{"delays": {"authorize": [60000, 60000]}}"#)
        let log = EventLog(agent)
        let waiting = agent.submit(.authorize, timeout: patience)
        #expect(kill(agent.processIdentifier, SIGKILL) == 0)
        do {
            _ = try await within(patience) { try await waiting.value }
            Issue.record("the request did not fail")
        } catch AgentError.agentExited(let exit) {
            #expect(exit.status == .signalled(SIGKILL))
        }
        #expect(await log.waitForFinish())
        // Writing to the agent that has gone: an error, never a SIGPIPE (which would end this
        // test process). Many writes, some before the exit was noticed.
        for _ in 0..<100 {
            await #expect(throws: AgentError.self) { try await agent.state() }
        }
        let end = await agent.close()
        #expect(end.exit.status == .signalled(SIGKILL))
    }

    @Test func writesRacingTheAgentsDeathNeverRaiseSIGPIPE() async throws {
        for _ in 0..<5 {
            let agent = try await launchSim()
            // Writes until well past the agent's death, however late the kill comes.
            let writers = Task.detached {
                var failures = 0
                while failures < 200 {
                    do {
                        _ = try await agent.submitRaw(["cmd": "nowPlaying", "info": ["title": "x"]], timeout: patience).value
                    } catch {
                        failures += 1
                    }
                }
                return failures
            }
            try await Task.sleep(for: .milliseconds(5))
            agent.kill(signal: SIGKILL)
            #expect(try await within(patience) { await writers.value } == 200)
            #expect(try await agent.ended().status == .signalled(SIGKILL))
        }
    }

    @Test func aLaunchThatFailsToStartThrows() async throws {
        await #expect(throws: AgentError.self) {
            _ = try await AgentClient.launch(executable: "/nonexistent/sonovel-agent")
        }
    }

    @Test func droppingTheClientEndsTheAgent() async throws {
        var agent: AgentClient? = try await launchSim()
        let pid = try #require(agent?.processIdentifier)
        let connection = try #require(agent?.connection)
        agent = nil
        let exit = await connection.exited.waitIgnoringCancellation()
        #expect(exit.status == .exited(0))
        #expect(kill(pid, 0) == -1)
    }
}
