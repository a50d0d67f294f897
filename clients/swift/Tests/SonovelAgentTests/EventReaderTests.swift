import Testing

@testable import SonovelAgent

/// Every reader of `events` has a stream of its own, as a view's `.task { for await … }` reads
/// it and is cancelled when the view goes away.
@Suite(.needsAgent, .timeLimit(.minutes(1)))
struct EventReaderTests {
    /// A reader in a task of its own that counts the state events it got; ends with its stream.
    private func reader(_ stream: AsyncStream<AgentEvent>) -> (Task<[Snapshot], Never>, EventCount) {
        let count = EventCount()
        let task = Task {
            var states: [Snapshot] = []
            for await event in stream {
                if case .state(let snapshot) = event {
                    states.append(snapshot)
                    count.add()
                }
            }
            return states
        }
        return (task, count)
    }

    final class EventCount: @unchecked Sendable {
        private let value = Locked(0)
        func add() { value.withLock { $0 += 1 } }
        var current: Int { value.withLock { $0 } }
        func wait(for n: Int) async throws {
            try await within(patience) {
                while self.current < n { try await Task.sleep(for: .milliseconds(2)) }
            }
        }
    }

    @Test func aCancelledReaderEndsOnlyItsOwnStream() async throws {
        let agent = try await launchSim()
        let (first, firstCount) = reader(agent.events)
        try await agent.seek(to: 1)
        try await firstCount.wait(for: 1)
        first.cancel()
        _ = try await within(patience) { await first.value }
        // The next view's reader gets the events from then on.
        let (second, secondCount) = reader(agent.events)
        try await agent.seek(to: 2)
        try await secondCount.wait(for: 1)
        _ = await agent.close()
        let states = try await within(patience) { await second.value }
        #expect(states.first?.position == 2)
        #expect(states.count >= 2)  // the seek's and the last one at the end of input
    }

    @Test func twoReadersAtOnceEachGetEveryEvent() async throws {
        let agent = try await launchSim()
        let (one, _) = reader(agent.events)
        let (two, _) = reader(agent.events(bufferingPolicy: .bufferingNewest(100)))
        for position in 1...20 { try await agent.seek(to: Double(position)) }
        let end = await agent.close()
        let first = try await within(patience) { await one.value }
        let second = try await within(patience) { await two.value }
        #expect(first == second)
        #expect(first.map(\.position).prefix(20) == Array(1...20).map(Double.init).prefix(20))
        #expect(first.last == end.lastState)
    }

    @Test func aStreamMadeAfterTheEndFinishesAtOnce() async throws {
        let agent = try await launchSim()
        _ = await agent.close()
        let (late, _) = reader(agent.events)
        #expect(try await within(patience) { await late.value }.isEmpty)
    }
}
