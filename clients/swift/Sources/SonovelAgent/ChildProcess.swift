#if canImport(Darwin)
import Darwin
#elseif canImport(Glibc)
import Glibc
#elseif canImport(Musl)
import Musl
#endif

/// How the agent ended.
public enum ExitStatus: Sendable, Hashable, CustomStringConvertible {
    /// It exited with this status (0 after the end of its input; 2 for a bad command line or
    /// scenario file).
    case exited(Int32)
    /// A signal ended it (SIGKILL is 9, SIGTERM 15).
    case signalled(Int32)

    init(waitStatus status: Int32) {
        let low = status & 0x7f
        if low == 0 {
            self = .exited((status >> 8) & 0xff)
        } else {
            self = .signalled(low)
        }
    }

    public var description: String {
        switch self {
        case .exited(let code): return "exit status \(code)"
        case .signalled(let signal): return "signal \(signal)"
        }
    }
}

/// The agent's process: its id and the host's ends of its three standard streams.
struct ChildProcess: Sendable {
    let pid: pid_t
    let stdinFD: Int32
    let stdoutFD: Int32
    let stderrFD: Int32

    /// Starts `executable` (a path, or a name looked up on PATH) with `arguments`, with
    /// `environment` or else the host's own. Every descriptor of the host other than the three
    /// pipes is closed in the child.
    static func spawn(executable: String, arguments: [String], environment: [String: String]?)
        throws(AgentError) -> ChildProcess
    {
        var input: (Int32, Int32) = (-1, -1)
        var output: (Int32, Int32) = (-1, -1)
        var errors: (Int32, Int32) = (-1, -1)
        func closeAll() {
            for fd in [input.0, input.1, output.0, output.1, errors.0, errors.1] where fd >= 0 {
                _ = close(fd)
            }
        }
        guard makePipe(&input), makePipe(&output), makePipe(&errors) else {
            let code = errno
            closeAll()
            throw AgentError.launchFailed(executable: executable, errno: code)
        }
        #if canImport(Darwin)
        // A write to an agent that has gone is an error (EPIPE), never a SIGPIPE.
        _ = fcntl(input.1, F_SETNOSIGPIPE, 1)
        var actions: posix_spawn_file_actions_t? = nil
        var attributes: posix_spawnattr_t? = nil
        #else
        var actions = posix_spawn_file_actions_t()
        var attributes = posix_spawnattr_t()
        #endif
        posix_spawn_file_actions_init(&actions)
        posix_spawnattr_init(&attributes)
        defer {
            posix_spawn_file_actions_destroy(&actions)
            posix_spawnattr_destroy(&attributes)
        }
        posix_spawn_file_actions_adddup2(&actions, input.0, 0)
        posix_spawn_file_actions_adddup2(&actions, output.1, 1)
        posix_spawn_file_actions_adddup2(&actions, errors.1, 2)
        // The agent starts with SIGPIPE at its default and nothing blocked, whatever the host did.
        var defaults = sigset_t()
        sigemptyset(&defaults)
        sigaddset(&defaults, SIGPIPE)
        var noMask = sigset_t()
        sigemptyset(&noMask)
        posix_spawnattr_setsigdefault(&attributes, &defaults)
        posix_spawnattr_setsigmask(&attributes, &noMask)
        var flags = Int32(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)
        #if canImport(Darwin)
        // Only the three pipes reach the child (on Linux every descriptor here is close-on-exec).
        flags |= Int32(POSIX_SPAWN_CLOEXEC_DEFAULT)
        #endif
        posix_spawnattr_setflags(&attributes, Int16(flags))

        let argv = ([executable] + arguments).map { strdup($0) } + [nil]
        let envp: [UnsafeMutablePointer<CChar>?]? = environment.map { environment in
            environment.sorted { $0.key < $1.key }.map { strdup("\($0.key)=\($0.value)") } + [nil]
        }
        defer {
            for pointer in argv { free(pointer) }
            for pointer in envp ?? [] { free(pointer) }
        }
        var pid: pid_t = 0
        let status: Int32
        if let envp {
            status = posix_spawnp(&pid, executable, &actions, &attributes, argv, envp)
        } else {
            status = posix_spawnp(&pid, executable, &actions, &attributes, argv, hostEnvironment())
        }
        _ = close(input.0)
        _ = close(output.1)
        _ = close(errors.1)
        guard status == 0 else {
            _ = close(input.1)
            _ = close(output.0)
            _ = close(errors.0)
            throw AgentError.launchFailed(executable: executable, errno: status)
        }
        return ChildProcess(pid: pid, stdinFD: input.1, stdoutFD: output.0, stderrFD: errors.0)
    }

    private static func makePipe(_ ends: inout (Int32, Int32)) -> Bool {
        var fds: [Int32] = [-1, -1]
        #if canImport(Darwin)
        guard pipe(&fds) == 0 else { return false }
        for fd in fds { _ = fcntl(fd, F_SETFD, FD_CLOEXEC) }
        #else
        // Close-on-exec from the start: a child that another thread of the host starts meanwhile
        // must not inherit the agent's pipes (it would keep the agent's input open).
        guard linuxPipe2(&fds, Int32(O_CLOEXEC)) == 0 else { return false }
        #endif
        // A host that closed its own standard streams gets 0, 1 or 2 back here; moved above them,
        // the child's three dup2 cannot overwrite one another's source.
        for i in 0..<2 where fds[i] < 3 {
            let moved = fcntl(fds[i], F_DUPFD_CLOEXEC, 3)
            _ = close(fds[i])
            guard moved >= 0 else {
                _ = close(fds[1 - i])
                return false
            }
            fds[i] = moved
        }
        ends = (fds[0], fds[1])
        return true
    }

    private static func hostEnvironment() -> UnsafePointer<UnsafeMutablePointer<CChar>?>? {
        #if canImport(Darwin)
        return UnsafePointer(_NSGetEnviron()?.pointee)
        #else
        return UnsafePointer(environ)
        #endif
    }
}

#if !canImport(Darwin)
/// pipe2(2), which Glibc's module does not export (it is declared for _GNU_SOURCE only).
@_silgen_name("pipe2")
private func linuxPipe2(_ fds: UnsafeMutablePointer<Int32>, _ flags: Int32) -> Int32
#endif

/// Starts a detached thread that runs `body` (the readers of the agent's output: they block in
/// read(2), which the cooperative thread pool must never do).
func startThread(_ body: @escaping @Sendable () -> Void) {
    final class Box {
        let body: @Sendable () -> Void
        init(_ body: @escaping @Sendable () -> Void) { self.body = body }
    }
    let box = Unmanaged.passRetained(Box(body)).toOpaque()
    #if canImport(Darwin)
    var thread: pthread_t? = nil
    #else
    var thread = pthread_t()
    #endif
    let status = pthread_create(&thread, nil, { raw in
        let pointer: UnsafeMutableRawPointer? = raw
        Unmanaged<Box>.fromOpaque(pointer!).takeRetainedValue().body()
        return nil
    }, box)
    precondition(status == 0, "pthread_create failed: \(status)")
    #if canImport(Darwin)
    pthread_detach(thread!)
    #else
    pthread_detach(thread)
    #endif
}
