/// The agent's events, handed to every reader: each reader has a stream (and a buffer) of its own
/// that gets every event from the moment it was made. A reader that stops (its task cancelled, its
/// loop left) ends its own stream only; the end of the agent ends them all, and a stream made
/// after that ends at once.
final class EventFanOut: @unchecked Sendable {
    typealias Buffering = AsyncStream<AgentEvent>.Continuation.BufferingPolicy

    private let lock = Lock()
    private var readers: [Int: AsyncStream<AgentEvent>.Continuation] = [:]
    private var nextReader = 0
    private var ended = false

    func stream(buffering: Buffering) -> AsyncStream<AgentEvent> {
        let (stream, continuation) = AsyncStream.makeStream(of: AgentEvent.self, bufferingPolicy: buffering)
        let reader: Int? = lock.withLock {
            guard !ended else { return nil }
            nextReader += 1
            readers[nextReader] = continuation
            return nextReader
        }
        guard let reader else {
            continuation.finish()
            return stream
        }
        continuation.onTermination = { [weak self] _ in
            self?.lock.withLock { _ = self?.readers.removeValue(forKey: reader) }
        }
        return stream
    }

    /// Called by the one thread that reads the agent's lines, in line order.
    func yield(_ event: AgentEvent) {
        let current = lock.withLock { Array(readers.values) }
        for reader in current { reader.yield(event) }
    }

    func finish() {
        let current: [AsyncStream<AgentEvent>.Continuation] = lock.withLock {
            ended = true
            defer { readers = [:] }
            return Array(readers.values)
        }
        for reader in current { reader.finish() }
    }
}
