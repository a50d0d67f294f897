import Testing

@testable import SonovelAgent

/// Replies that come in another order than their requests went out reach their own requests:
/// the client matches them by id, never by the order of sending.
@Suite(.needsAgent, .timeLimit(.minutes(1)))
struct ReplyMatchingTests {
    @Test func crossingRepliesOfOneTypeReachTheirOwnRequests() async throws {
        // The user answers "authorize" after 200 ms; the "status" sent after it is answered first.
        let agent = try await launchSim(scenario: #"{"delays": {"authorize": [200, 200]}}"#)
        let authorize = agent.submit(.authorize, timeout: patience)
        let status = agent.submit(.status, timeout: patience)
        #expect(try await status.value == .notDetermined)
        #expect(try await authorize.value == .authorized)
        _ = await agent.close()
    }

    @Test func manyConcurrentRequestsWithDistinctRepliesGetTheirOwn() async throws {
        let agent = try await launchSim()
        #expect(try await agent.authorize() == .authorized)
        try await within(patience) {
            try await withThrowingTaskGroup(of: Void.self) { group in
                for limit in 1...30 {
                    group.addTask {
                        let taste = try await agent.readTaste(limit: limit)
                        #expect(taste.songs.filter { $0.source == .recent }.count == limit, "limit \(limit)")
                    }
                }
                try await group.waitForAll()
            }
        }
        _ = await agent.close()
    }
}
