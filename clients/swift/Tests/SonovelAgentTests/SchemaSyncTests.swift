import Foundation
import Testing

@testable import SonovelAgent

/// The package and docs/protocol.schema.json in step: every command of the schema has a request
/// and a method with the schema's arguments, every result and event type reads the schema's
/// members, and every example line of docs/protocol.md and every line the transcript tests
/// recorded decodes.
@Suite(.enabled(if: repositoryRoot != nil, "the package is not inside the agent's repository"),
       .timeLimit(.minutes(1)))
struct SchemaSync {
    let schema: JSONValue
    var defs: JSONValue { schema["$defs"]! }

    init() throws {
        schema = try JSONValue(parsing: try repositoryFile("docs/protocol.schema.json"))
    }

    func keys(_ value: JSONValue?) -> [String] {
        guard case .object(let members)? = value else { return [] }
        return members.map(\.0)
    }

    func properties(_ path: String...) -> [String] {
        var value: JSONValue? = defs
        for step in path { value = value?[step] }
        return keys(value?["properties"])
    }

    /// Every typed request with every argument given: its command and the keys it writes.
    static let fullRequests: [(AgentCommand, [String])] = [
        (.status, AgentRequest.status.arguments.map(\.0)),
        (.authorize, AgentRequest.authorize.arguments.map(\.0)),
        (.canPlayCatalog, AgentRequest.canPlayCatalog.arguments.map(\.0)),
        (.prepare, AgentRequest.prepare(["1"]).arguments.map(\.0)),
        (.play, AgentRequest.play(["1"], startIndex: 1, startAt: 2, sampledAtMs: 3).arguments.map(\.0)),
        (.arm, AgentRequest.arm(["1"], startIndex: 1).arguments.map(\.0)),
        (.handoff, AgentRequest.handoff(["1"], startIndex: 1, position: 2, sampledAtMs: 3).arguments.map(\.0)),
        (.clock, AgentRequest.clock.arguments.map(\.0)),
        (.pause, AgentRequest.pause.arguments.map(\.0)),
        (.resume, AgentRequest.resume.arguments.map(\.0)),
        (.next, AgentRequest.next.arguments.map(\.0)),
        (.previous, AgentRequest.previous.arguments.map(\.0)),
        (.seek, AgentRequest.seek(to: 1).arguments.map(\.0)),
        (.stop, AgentRequest.stop.arguments.map(\.0)),
        (.state, AgentRequest.state.arguments.map(\.0)),
        (.readTaste, AgentRequest.readTaste(limit: 5).arguments.map(\.0)),
        (.nowPlaying, AgentRequest.nowPlaying(.cleared).arguments.map(\.0)),
    ]

    /// One call of each command's method (the table does not compile without them).
    static let methods: [(AgentCommand, @Sendable (AgentClient) async throws -> Void)] = [
        (.status, { _ = try await $0.status() }),
        (.authorize, { _ = try await $0.authorize() }),
        (.canPlayCatalog, { _ = try await $0.canPlayCatalog() }),
        (.prepare, { try await $0.prepare(["11", "12"]) }),
        (.play, { try await $0.play(["11", "12"], startIndex: 0) }),
        (.arm, { try await $0.arm(["13"]) }),
        (.handoff, { _ = try await $0.handoff(["13"], position: 5, sampledAtMs: AgentClient.wallClockMs()) }),
        (.clock, { _ = try await $0.clock() }),
        (.pause, { try await $0.pause() }),
        (.resume, { try await $0.resume() }),
        (.next, { try await $0.next() }),
        (.previous, { try await $0.previous() }),
        (.seek, { try await $0.seek(to: 10) }),
        (.stop, { try await $0.stop() }),
        (.state, { _ = try await $0.state() }),
        (.readTaste, { _ = try await $0.readTaste(limit: 3) }),
        (.nowPlaying, { try await $0.nowPlaying(NowPlayingInfo(title: "Song", artist: "Artist")) }),
    ]

    @Test func everyCommandOfTheSchemaHasARequestAndAMethod() throws {
        let schemaCommands = keys(defs["requests"])
        #expect(schemaCommands == AgentCommand.allCases.map(\.rawValue))
        #expect(Self.fullRequests.map(\.0) == AgentCommand.allCases)
        #expect(Self.methods.map(\.0) == AgentCommand.allCases)
        #expect(keys(defs["results"]) == schemaCommands)
        #expect(keys(defs["replies"]) == schemaCommands)
    }

    @Test func everyRequestWritesTheSchemasArguments() throws {
        for (command, written) in Self.fullRequests {
            var schemaArguments = properties("requests", command.rawValue)
            if schemaArguments.isEmpty {
                // The commands without arguments refer to one shared definition.
                schemaArguments = properties("requestWithoutArguments")
            }
            let expected = Set(schemaArguments).subtracting(["id", "cmd"])
            #expect(Set(written) == expected, "\(command)")
        }
        let info = keys(defs["requests"]?["nowPlaying"]?["properties"]?["info"]?["properties"])
        #expect(info == NowPlayingInfo.wireKeys)
    }

    @Test func everyResultAndEventReadsTheSchemasMembers() throws {
        #expect(properties("snapshot") == Snapshot.wireKeys)
        #expect(properties("handoffMeasurement") == HandoffMeasurement.wireKeys)
        #expect(properties("clockReading") == ClockReading.wireKeys)
        #expect(properties("taste") == Taste.wireKeys)
        #expect(properties("tasteEntry") == TasteEntry.wireKeys)
        #expect(properties("events", "state") == ["ev"] + Snapshot.wireKeys)
        #expect(properties("events", "started") == ["ev"] + Started.wireKeys)
        #expect(properties("events", "ready") == ["ev", "status"])
        func names(_ value: JSONValue?) -> [String] {
            guard case .array(let names)? = value else { return [] }
            return names.compactMap(\.stringValue)
        }
        #expect(names(defs["statusName"]?["enum"]) == AuthorizationStatus.allCases.map(\.rawValue))
        #expect(names(defs["tasteEntry"]?["properties"]?["source"]?["enum"])
            == TasteEntry.Source.allCases.map(\.rawValue))
        #expect(names(defs["tasteEntry"]?["properties"]?["kind"]?["enum"])
            == TasteEntry.Kind.allCases.map(\.rawValue))
        // The remote event: one variant per command, told apart by a const "cmd".
        guard case .array(let variants)? = defs["events"]?["remote"]?["oneOf"] else {
            Issue.record("the remote event is not a oneOf")
            return
        }
        let remoteNames = variants.compactMap { variant -> String? in
            var definition = variant
            if let reference = variant["$ref"]?.stringValue {
                definition = defs
                for step in reference.split(separator: "/").dropFirst(2) {
                    definition = definition[String(step)] ?? .null
                }
            }
            return definition["properties"]?["cmd"]?["const"]?.stringValue
        }
        #expect(remoteNames == RemoteCommand.names)
        let events = keys(defs["events"])
        #expect(events == ["ready", "state", "started", "remote"])
    }

    /// (request, the lines the agent writes for it) of every example of docs/protocol.md: its
    /// indented lines, each "request -> line -> line", a line continued onto more indented lines.
    func documentedExamples() throws -> [(request: JSONValue?, written: [JSONValue])] {
        let text = try repositoryFile("docs/protocol.md")
        var examples: [(JSONValue?, [JSONValue])] = []
        var merged: [String] = []
        func flush() throws {
            for line in merged {
                let parts = line.components(separatedBy: "->")
                let first = parts[0].trimmingCharacters(in: .whitespaces)
                let request = first.hasPrefix("{") ? try firstObject(in: Substring(first)) : nil
                var written: [JSONValue] = []
                for part in parts.dropFirst() where part.contains("{") {
                    written.append(try firstObject(in: Substring(part)))
                }
                examples.append((request, written))
            }
            merged = []
        }
        for line in text.components(separatedBy: "\n") {
            guard line.hasPrefix("    ") else {
                try flush()
                continue
            }
            let indent = line.prefix { $0 == " " }.count
            if !merged.isEmpty && indent > 6 {
                merged[merged.count - 1] += line.trimmingCharacters(in: .whitespaces)
            } else {
                merged.append(line.trimmingCharacters(in: .whitespaces))
            }
        }
        try flush()
        return examples
    }

    @Test func everyExampleLineOfTheProtocolDecodes() throws {
        let examples = try documentedExamples()
        var commandsById: [JSONValue: AgentCommand] = [:]
        var requests = 0
        var replies = 0
        var events = 0
        func check(_ line: JSONValue) throws {
            if line["ev"] != nil {
                events += 1
                if case .other = AgentEvent(line: line) { Issue.record("event does not decode: \(line)") }
                return
            }
            replies += 1
            let command = try #require(commandsById[line["id"] ?? .null], "no request for \(line)")
            if line["ok"] == .bool(true) {
                _ = try decodeResult(command, try #require(line["result"]))
            } else {
                let text = try #require(line["error"]?.stringValue)
                #expect(AgentError(replyText: text).replyText == text)
            }
        }
        for (request, written) in examples {
            if let request, request["ev"] == nil {
                requests += 1
                let name = try #require(request["cmd"]?.stringValue, "no command: \(request)")
                let command = try #require(AgentCommand(rawValue: name), "unknown command \(name)")
                commandsById[request["id"] ?? .null] = command
            } else if let request {
                try check(request)  // an event shown on its own
            }
            for line in written { try check(line) }
        }
        #expect(requests > 17)
        #expect(replies > 10)
        #expect(events >= 5)
    }

    @Test(.enabled(if: ProcessInfo.processInfo.environment["SONOVEL_TRANSCRIPT_LINES"] != nil,
                   "SONOVEL_TRANSCRIPT_LINES names no recording (run-tests.sh makes one)"))
    func everyLineTheTranscriptTestsRecordedDecodes() throws {
        let path = ProcessInfo.processInfo.environment["SONOVEL_TRANSCRIPT_LINES"]!
        let recording = try String(contentsOfFile: path, encoding: .utf8)
        var lines = 0
        var typed = 0
        for record in recording.split(separator: "\n") {
            let entry = try JSONValue(parsing: String(record))
            let text = try #require(entry["line"]?.stringValue)
            let line = try JSONValue(parsing: text)
            lines += 1
            if line["ev"] != nil {
                if case .other = AgentEvent(line: line) { Issue.record("event does not decode: \(text)") }
                continue
            }
            #expect(line["id"] != nil, "\(text)")
            switch line["ok"] {
            case .bool(false)?:
                let error = try #require(line["error"]?.stringValue, "\(text)")
                #expect(AgentError(replyText: error).replyText == error)
            case .bool(true)?:
                let result = try #require(line["result"], "\(text)")
                guard case .array(let pending)? = entry["commands"], !pending.isEmpty else { continue }
                // As the transcript tests check it: the result of one of the commands still
                // unanswered under this id.
                let commands = pending.compactMap { $0.stringValue.flatMap(AgentCommand.init(rawValue:)) }
                let decodes = commands.contains { (try? decodeResult($0, result)) != nil }
                #expect(decodes, "\(commands): \(text)")
                typed += 1
            default:
                Issue.record("neither an event nor a reply: \(text)")
            }
        }
        #expect(lines > 100)
        #expect(typed > 50)
    }
}
