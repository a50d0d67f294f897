/// A value that comes once and that any number of tasks await. Each awaiting task can give up its
/// own wait (its cancellation) without touching the value or the other awaiters.
final class Promise<Value: Sendable>: @unchecked Sendable {
    private let lock = Lock()
    private var value: Value?
    private var nextToken = 0
    private var waiters: [(token: Int, continuation: UnsafeContinuation<Value?, Never>)] = []

    /// The value, when it came.
    var current: Value? { lock.withLock { value } }

    /// Sets the value and resumes every awaiter; false (and nothing changes) when it was set before.
    @discardableResult
    func fulfil(_ newValue: Value) -> Bool {
        let resumed: [UnsafeContinuation<Value?, Never>]? = lock.withLock {
            guard value == nil else { return nil }
            value = newValue
            defer { waiters = [] }
            return waiters.map(\.continuation)
        }
        guard let resumed else { return false }
        for continuation in resumed { continuation.resume(returning: newValue) }
        return true
    }

    /// The value, once it came; nil when the awaiting task was cancelled first. Resumes on the
    /// caller's actor (the main actor's code waits without a hop through the global executor).
    func wait(isolation: isolated (any Actor)? = #isolation) async -> Value? {
        let token: Int? = lock.withLock {
            if value != nil { return nil }
            nextToken += 1
            return nextToken
        }
        guard let token else { return current }
        return await withTaskCancellationHandler {
            await withUnsafeContinuation(isolation: isolation) { continuation in
                let known: Value?? = lock.withLock {
                    if let value { return .some(value) }
                    if Task.isCancelled { return .some(nil) }
                    waiters.append((token, continuation))
                    return nil
                }
                if let known { continuation.resume(returning: known) }
            }
        } onCancel: {
            let continuation: UnsafeContinuation<Value?, Never>? = lock.withLock {
                guard let index = waiters.firstIndex(where: { $0.token == token }) else { return nil }
                return waiters.remove(at: index).continuation
            }
            continuation?.resume(returning: nil)
        }
    }

    /// The value, once it came, whether or not the awaiting task is cancelled.
    func waitIgnoringCancellation() async -> Value {
        if let value = current { return value }
        // A task of its own is never cancelled, so its wait ends only with the value.
        return await Task { [self] in await wait()! }.value
    }
}
