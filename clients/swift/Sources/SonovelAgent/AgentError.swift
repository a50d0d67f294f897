/// How the agent ended: its exit status and the last lines it wrote to standard error (the
/// reason it refused a bad command line or scenario file, for example).
public struct AgentExit: Sendable, Hashable, CustomStringConvertible {
    public var status: ExitStatus
    /// The last lines of standard error, oldest first (at most 20).
    public var stderr: [String]

    public var description: String {
        stderr.isEmpty ? "the agent ended (\(status))"
            : "the agent ended (\(status)): \(stderr.joined(separator: " | "))"
    }
}

/// Every error of this package. An error reply keeps its text whole: the agent's own texts
/// (docs/protocol.md, Error texts of the agent) are cases of their own, every other text is the
/// music service's, in `service`; `replyText` gives the text back as the agent wrote it.
public enum AgentError: Error, Sendable, Hashable, CustomStringConvertible {
    /// `曲がありません`: "play", "arm" or "handoff" with no non-empty identifier.
    case noSongs
    /// `始めの曲が Apple Music に見つかりません`: the start song is not in the catalog.
    case startSongNotFound
    /// `知らない命令: <cmd>`: the agent does not know the command (the name it was sent, "" when
    /// none).
    case unknownCommand(String)
    /// `"<name>" が 64 ビット整数の範囲を超えています`: an integer argument out of the 64-bit range.
    case integerOutOfRange(argument: String)
    /// `結果を JSON で書けません`: the result held a number JSON cannot carry.
    case resultNotWritable
    /// Any other error reply: the music service's (or the player's) own description, whole.
    case service(String)

    /// No reply came within the request's timeout. The request was sent; its reply, if it comes,
    /// is dropped.
    case deadlineExceeded(command: String, timeout: Duration)
    /// The agent ended before the reply came, or before this request was sent.
    case agentExited(AgentExit)
    /// The request was submitted after `close()` or `endInput()`, before the agent ended (after
    /// its end: `agentExited`).
    case closed
    /// The agent is not reading its input: the requests not yet written to it already hold
    /// `limit` bytes (`launch(inputBacklogLimit:)`). The request was not sent.
    case backlogFull(limit: Int)
    /// Writing the request failed with this errno (other than the agent having gone).
    case writeFailed(errno: Int32)
    /// The agent could not be started (errno of the start).
    case launchFailed(executable: String, errno: Int32)
    /// The reply did not decode as the command's result: the command and the reply line.
    case unexpectedReply(command: String, reply: String)

    static let noSongsText = "曲がありません"
    static let startSongNotFoundText = "始めの曲が Apple Music に見つかりません"
    static let unknownCommandPrefix = "知らない命令: "
    static let outOfRangeSuffix = "\" が 64 ビット整数の範囲を超えています"
    static let resultNotWritableText = "結果を JSON で書けません"

    /// The error of an error reply's text.
    public init(replyText text: String) {
        if text == Self.noSongsText {
            self = .noSongs
        } else if text == Self.startSongNotFoundText {
            self = .startSongNotFound
        } else if text == Self.resultNotWritableText {
            self = .resultNotWritable
        } else if text.hasPrefix(Self.unknownCommandPrefix) {
            self = .unknownCommand(String(text.dropFirst(Self.unknownCommandPrefix.count)))
        } else if text.hasPrefix("\""), text.hasSuffix(Self.outOfRangeSuffix),
            text.count > 1 + Self.outOfRangeSuffix.count
        {
            self = .integerOutOfRange(
                argument: String(text.dropFirst().dropLast(Self.outOfRangeSuffix.count)))
        } else {
            self = .service(text)
        }
    }

    /// The text of the error reply, exactly as the agent wrote it; nil for the errors of this
    /// package.
    public var replyText: String? {
        switch self {
        case .noSongs: return Self.noSongsText
        case .startSongNotFound: return Self.startSongNotFoundText
        case .unknownCommand(let name): return Self.unknownCommandPrefix + name
        case .integerOutOfRange(let name): return "\"" + name + Self.outOfRangeSuffix
        case .resultNotWritable: return Self.resultNotWritableText
        case .service(let text): return text
        default: return nil
        }
    }

    public var description: String {
        if let text = replyText { return "the agent answered an error: \(text)" }
        switch self {
        case .deadlineExceeded(let command, let timeout):
            return "no reply to \"\(command)\" within \(timeout)"
        case .agentExited(let exit): return exit.description
        case .closed: return "the agent's input was closed"
        case .backlogFull(let limit):
            return "the agent is not reading its input: \(limit) bytes of requests wait to be written"
        case .writeFailed(let code): return "writing to the agent failed (errno \(code))"
        case .launchFailed(let executable, let code):
            return "the agent \(executable) could not be started (errno \(code))"
        case .unexpectedReply(let command, let reply):
            return "the reply to \"\(command)\" is not its result: \(reply)"
        default: return "agent error"
        }
    }
}
