// The "state" round trip of the Swift client package (clients/swift, `SonovelAgent`) against the
// same pipes driven by a blocking write and read(2) on one thread, each with its own
// sonovel-agent-sim, measured in interleaved rounds in one run so that load from elsewhere on the
// machine hits both alike. Built and run by bench/swift_client_roundtrip.sh.
//
// Usage: swift_client_roundtrip <sonovel-agent-sim> [round trips, default 2000]
import SonovelAgent

#if canImport(Darwin)
import Darwin
#else
import Glibc
#endif

func monotonicMicros() -> Double {
    var now = timespec()
    clock_gettime(CLOCK_MONOTONIC, &now)
    return Double(now.tv_sec) * 1e6 + Double(now.tv_nsec) / 1e3
}

func closeDescriptor(_ fd: Int32) {
    _ = close(fd)
}

/// The agent over plain pipes: one blocking write per request, read(2) until its reply.
final class RawAgent {
    let pid: pid_t
    let input: Int32
    let output: Int32
    var buffer = [UInt8](repeating: 0, count: 1 << 16)
    var pending: [UInt8] = []

    init(_ path: String) {
        var toAgent: [Int32] = [-1, -1]
        var fromAgent: [Int32] = [-1, -1]
        precondition(pipe(&toAgent) == 0 && pipe(&fromAgent) == 0)
        // The client's agent, started next, must not inherit these (it would hold this agent's
        // input open).
        for fd in toAgent + fromAgent { _ = fcntl(fd, F_SETFD, FD_CLOEXEC) }
        #if canImport(Darwin)
        var actions: posix_spawn_file_actions_t? = nil
        #else
        var actions = posix_spawn_file_actions_t()
        #endif
        posix_spawn_file_actions_init(&actions)
        posix_spawn_file_actions_adddup2(&actions, toAgent[0], 0)
        posix_spawn_file_actions_adddup2(&actions, fromAgent[1], 1)
        var pid: pid_t = 0
        let argv: [UnsafeMutablePointer<CChar>?] = [strdup(path), nil]
        precondition(posix_spawn(&pid, path, &actions, nil, argv, nil) == 0, "cannot start \(path)")
        posix_spawn_file_actions_destroy(&actions)
        closeDescriptor(toAgent[0])
        closeDescriptor(fromAgent[1])
        self.pid = pid
        input = toAgent[1]
        output = fromAgent[0]
        _ = readLine()  // ready
    }

    func readLine() -> [UInt8] {
        while true {
            if let newline = pending.firstIndex(of: 0x0A) {
                let line = Array(pending[..<newline])
                pending.removeSubrange(...newline)
                return line
            }
            let count = read(output, &buffer, buffer.count)
            precondition(count > 0, "the agent ended")
            pending.append(contentsOf: buffer[..<count])
        }
    }

    /// One round trip of request `id`, in microseconds.
    func roundTrip(_ id: Int) -> Double {
        let line = Array("{\"id\":\(id),\"cmd\":\"state\"}\n".utf8)
        let prefix = Array("{\"id\":\(id),".utf8)
        let begin = monotonicMicros()
        line.withUnsafeBytes { precondition(write(input, $0.baseAddress, $0.count) == $0.count) }
        while true {
            let reply = readLine()
            if reply.starts(with: prefix) { break }  // events come between
        }
        return monotonicMicros() - begin
    }

    func shutDown() {
        closeDescriptor(input)
        var status: Int32 = 0
        waitpid(pid, &status, 0)
        closeDescriptor(output)
    }
}

func percentile(_ values: [Double], _ p: Double) -> Double {
    let sorted = values.sorted()
    return sorted[min(sorted.count - 1, Int(Double(sorted.count) * p))]
}

func format(_ value: Double) -> String {
    let hundredths = Int((value * 100).rounded())
    return "\(hundredths / 100).\(String(hundredths % 100).count == 1 ? "0" : "")\(hundredths % 100)"
}

@main
struct SwiftClientRoundTrip {
    static func main() async throws {
        let arguments = CommandLine.arguments
        guard arguments.count >= 2 else {
            print("usage: \(arguments[0]) <sonovel-agent-sim> [round trips]")
            exit(2)
        }
        let agentPath = arguments[1]
        let count = arguments.count > 2 ? Int(arguments[2]) ?? 2000 : 2000
        let rounds = 10
        let warmup = 200

        let raw = RawAgent(agentPath)
        let client = try await AgentClient.launch(executable: agentPath)
        let events = Task { for await _ in client.events {} }

        var rawMicros: [Double] = []
        var clientMicros: [Double] = []
        var mainActorMicros: [Double] = []
        var rawId = 0
        // A task of the global executor, as a host's nonisolated code awaits.
        @Sendable func clientRun(_ n: Int) async throws -> [Double] {
            var micros: [Double] = []
            for _ in 0..<n {
                let begin = monotonicMicros()
                _ = try await client.state()
                micros.append(monotonicMicros() - begin)
            }
            return micros
        }
        for _ in 0..<warmup {
            rawId += 1
            _ = raw.roundTrip(rawId)
            _ = try await client.state()
        }
        _ = try await Task.detached { try await clientRun(warmup) }.value
        let perRound = count / rounds
        for _ in 0..<rounds {
            for _ in 0..<perRound {
                rawId += 1
                rawMicros.append(raw.roundTrip(rawId))
            }
            clientMicros += try await Task.detached { try await clientRun(perRound) }.value
            // The main actor, as an app's interface code awaits (on Linux its queue is drained
            // by the main thread through libdispatch, a hop more).
            for _ in 0..<perRound {
                let begin = monotonicMicros()
                _ = try await client.state()
                mainActorMicros.append(monotonicMicros() - begin)
            }
        }
        raw.shutDown()
        _ = await client.close()
        await events.value

        let rawP50 = percentile(rawMicros, 0.5)
        let clientP50 = percentile(clientMicros, 0.5)
        print("\"state\" round trip, \(count) each in \(rounds) interleaved rounds, µs:")
        print("| peer | p50 | p95 | p99 |")
        print("|---|---|---|---|")
        for (name, values) in [
            ("blocking write + read(2), one thread (the pipe's floor)", rawMicros),
            ("SonovelAgent: try await client.state(), from a task", clientMicros),
            ("SonovelAgent: the same from the main actor", mainActorMicros),
        ] {
            print("| \(name) | \(format(percentile(values, 0.5))) | \(format(percentile(values, 0.95))) | \(format(percentile(values, 0.99))) |")
        }
        let mainP50 = percentile(mainActorMicros, 0.5)
        let rawP99 = percentile(rawMicros, 0.99)
        print("package / raw at p50: \(format(clientP50 / rawP50))× from a task (goal: at most 1.5×), \(format(mainP50 / rawP50))× from the main actor (goal: at most 2×)")
        print("package / raw at p99: \(format(percentile(clientMicros, 0.99) / rawP99))× from a task, \(format(percentile(mainActorMicros, 0.99) / rawP99))× from the main actor")
    }
}
