import Testing

@testable import SonovelAgent

@Suite(.timeLimit(.minutes(1)))
struct JSONValueTests {
    @Test func numbers() throws {
        #expect(try JSONValue(parsing: "0") == .int(0))
        #expect(try JSONValue(parsing: "-9223372036854775808") == .int(.min))
        #expect(try JSONValue(parsing: "9223372036854775807") == .int(.max))
        #expect(try JSONValue(parsing: "9223372036854775808") == .double(9223372036854775808))
        #expect(try JSONValue(parsing: "18446744073709551615") == .double(18446744073709551616))
        #expect(try JSONValue(parsing: "1.5") == .double(1.5))
        #expect(try JSONValue(parsing: "1e2") == .double(100))
        #expect(try JSONValue(parsing: "-0.25E-2") == .double(-0.0025))
        #expect(try JSONValue(parsing: "1797379200731.2") == .double(1797379200731.2))
        for bad in ["01", "1.", ".5", "-", "+1", "1e", "0x10", "NaN", "Infinity"] {
            #expect(throws: JSONParseError.self, "\(bad)") { try JSONValue(parsing: bad) }
        }
    }

    @Test func textsAndEscapes() throws {
        #expect(try JSONValue(parsing: #""a\"b\\c\/d\n\t""#) == .string("a\"b\\c/d\n\t"))
        #expect(try JSONValue(parsing: #""\u00e9\u6771""#) == .string("é東"))
        #expect(try JSONValue(parsing: #""\ud83c\udfb5""#) == .string("🎵"))
        #expect(try JSONValue(parsing: #""\ud83c""#) == .string("\u{FFFD}"))
        #expect(try JSONValue(parsing: "\"曲がありません\"") == .string("曲がありません"))
        #expect(throws: JSONParseError.self) { try JSONValue(parsing: "\"a\nb\"") }
        #expect(throws: JSONParseError.self) { try JSONValue(parsing: #""\x""#) }
        #expect(throws: JSONParseError.self) { try JSONValue(parsing: #""open"#) }
    }

    @Test func structures() throws {
        let line = try JSONValue(parsing: #" {"id":1,"ok":true,"result":{"a":[1,2.5,null,false,"x"]}} "#)
        #expect(line["id"] == .int(1))
        #expect(line["result"]?["a"] == [1, 2.5, .null, false, "x"])
        #expect(try JSONValue(parsing: #"{"a":1,"a":2}"#)["a"] == 2)
        // Key order is not significant.
        #expect(try JSONValue(parsing: #"{"a":1,"b":2}"#) == JSONValue(parsing: #"{"b":2,"a":1}"#))
        for bad in ["", "{", "[1,]", #"{"a":1,}"#, "{} {}", "[1] x", "tru", #"{"a" 1}"#, "{1:2}"] {
            #expect(throws: JSONParseError.self, "\(bad)") { try JSONValue(parsing: bad) }
        }
    }

    @Test func writingReadsBack() throws {
        let values: [JSONValue] = [
            .null, true, false, 0, .int(.min), .int(.max), 1.5, 0.1, 1e300, -2.5e-8, 100.0,
            "plain", "quote \" backslash \\ newline \n tab \t bell \u{7} é 🎵", [], [1, [2, [3]]],
            ["k": "v", "n": .null, "list": [true]],
        ]
        for value in values {
            #expect(try JSONValue(parsing: value.description) == value, "\(value)")
        }
        #expect(JSONValue.double(.nan).description == "null")
        #expect(JSONValue.double(.infinity).description == "null")
        #expect(JSONValue.string("\u{1}").description == #""\u0001""#)
    }

    @Test func requestLines() {
        #expect(AgentRequest.state.line(id: 7) == "{\"id\":7,\"cmd\":\"state\"}\n")
        #expect(AgentRequest.play(["1", "2"], startIndex: 1).line(id: 1)
            == "{\"id\":1,\"cmd\":\"play\",\"ids\":[\"1\",\"2\"],\"startIndex\":1}\n")
        #expect(AgentRequest.nowPlaying(NowPlayingInfo(title: "T \"x\"", playing: true)).line(id: 2)
            == "{\"id\":2,\"cmd\":\"nowPlaying\",\"info\":{\"title\":\"T \\\"x\\\"\",\"playing\":true}}\n")
        #expect(AgentRequest.readTaste().line(id: 3) == "{\"id\":3,\"cmd\":\"readTaste\",\"limit\":200}\n")
    }
}

@Suite(.timeLimit(.minutes(1)))
struct AgentErrorTests {
    @Test func theAgentsTextsAreCasesAndComeBackWhole() {
        let cases: [(String, AgentError)] = [
            ("曲がありません", .noSongs),
            ("始めの曲が Apple Music に見つかりません", .startSongNotFound),
            ("知らない命令: dance", .unknownCommand("dance")),
            ("知らない命令: ", .unknownCommand("")),
            ("\"startIndex\" が 64 ビット整数の範囲を超えています", .integerOutOfRange(argument: "startIndex")),
            ("\"limit\" が 64 ビット整数の範囲を超えています", .integerOutOfRange(argument: "limit")),
            ("結果を JSON で書けません", .resultNotWritable),
            ("Failed to connect: Connection refused", .service("Failed to connect: Connection refused")),
            ("曲がありません ", .service("曲がありません ")),
            ("\" が 64 ビット整数の範囲を超えています", .service("\" が 64 ビット整数の範囲を超えています")),
            ("", .service("")),
        ]
        for (text, error) in cases {
            #expect(AgentError(replyText: text) == error, "\(text)")
            #expect(error.replyText == text)
        }
        #expect(AgentError.closed.replyText == nil)
    }

    @Test func aReplyReadsAsItsResultOrItsError() throws {
        let ok = try JSONValue(parsing: #"{"id":1,"ok":true,"result":{"playing":true,"position":1,"duration":2,"nowId":"5"}}"#)
        let state = try AgentClient.result(of: ok, command: "state", AgentRequest.state.decode)
        #expect(state == Snapshot(playing: true, position: 1, duration: 2, nowId: "5"))
        #expect(throws: AgentError.unexpectedReply(command: "clock", reply: ok.description)) {
            try AgentClient.result(of: ok, command: "clock", AgentRequest.clock.decode)
        }
        let failed = try JSONValue(parsing: #"{"id":1,"ok":false,"error":"曲がありません"}"#)
        #expect(throws: AgentError.noSongs) {
            try AgentClient.result(of: failed, command: "play", AgentRequest.play([]).decode)
        }
        let handoff = try JSONValue(parsing: #"{"id":1,"ok":true,"result":{"target":1,"callMs":2,"armedNow":false,"dist":null,"near":false}}"#)
        let measurement = try AgentClient.result(of: handoff, command: "handoff", AgentRequest.handoff([]).decode)
        #expect(measurement.dist == nil && !measurement.confirmed)
    }

    @Test func eventsDecodeAndUnknownOnesAreKept() throws {
        #expect(AgentEvent(line: try JSONValue(parsing: #"{"ev":"remote","cmd":"seek","position":93.5}"#))
            == .remote(.seek(position: 93.5)))
        #expect(AgentEvent(line: try JSONValue(parsing: #"{"ev":"ready","status":"denied"}"#)) == .ready(.denied))
        let later = try JSONValue(parsing: #"{"ev":"volume","level":3}"#)
        #expect(AgentEvent(line: later) == .other(later))
    }
}
