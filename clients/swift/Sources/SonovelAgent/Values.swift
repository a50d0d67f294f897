/// What the agent's lines carry, typed (docs/protocol.md). Unknown members are ignored, so that
/// a later agent may add some; a member of the wrong type fails the decoding.

/// Why a line did not decode into the type asked for.
struct DecodingFailure: Error, Sendable {
    let reason: String
}

/// A type read from one JSON value of a line.
protocol WireDecodable: Sendable {
    init(wire: JSONValue) throws(DecodingFailure)
}

/// A type read from a JSON object, whose members the schema names (the tests compare the lists).
protocol WireObject: WireDecodable {
    /// Every member the type reads, in the schema's order.
    static var wireKeys: [String] { get }
}

extension JSONValue {
    func member(_ key: String) throws(DecodingFailure) -> JSONValue {
        guard case .object = self else { throw DecodingFailure(reason: "not an object") }
        guard let value = self[key] else { throw DecodingFailure(reason: "no \"\(key)\"") }
        return value
    }
    func double(_ key: String) throws(DecodingFailure) -> Double {
        guard let value = try member(key).doubleValue else {
            throw DecodingFailure(reason: "\"\(key)\" is not a number")
        }
        return value
    }
    func optionalDouble(_ key: String) throws(DecodingFailure) -> Double? {
        guard let value = self[key], !value.isNull else { return nil }
        guard let number = value.doubleValue else {
            throw DecodingFailure(reason: "\"\(key)\" is not a number")
        }
        return number
    }
    func bool(_ key: String) throws(DecodingFailure) -> Bool {
        guard let value = try member(key).boolValue else {
            throw DecodingFailure(reason: "\"\(key)\" is not a boolean")
        }
        return value
    }
    func string(_ key: String) throws(DecodingFailure) -> String {
        guard let value = try member(key).stringValue else {
            throw DecodingFailure(reason: "\"\(key)\" is not a text")
        }
        return value
    }
    func optionalString(_ key: String) throws(DecodingFailure) -> String? {
        guard let value = self[key] else { return nil }
        guard let text = value.stringValue else {
            throw DecodingFailure(reason: "\"\(key)\" is not a text")
        }
        return text
    }
}

/// The user's authorization of Apple Music, by the agent's status names. (The agent reports any
/// other status of the service as `denied`.)
public enum AuthorizationStatus: String, Sendable, Hashable, CaseIterable, WireDecodable {
    case notDetermined
    case denied
    case restricted
    case authorized

    init(wire: JSONValue) throws(DecodingFailure) {
        guard let name = wire.stringValue, let status = AuthorizationStatus(rawValue: name) else {
            throw DecodingFailure(reason: "not a status name: \(wire)")
        }
        self = status
    }
}

/// The player at one moment: the result of `state` and the body of every `state` event.
public struct Snapshot: Sendable, Hashable, WireObject {
    public var playing: Bool
    /// Seconds, never negative.
    public var position: Double
    /// Seconds; 0 when unknown.
    public var duration: Double
    /// The current song's catalog identifier; nil when the current entry is not a song (or there
    /// is none).
    public var nowId: String?

    public init(playing: Bool, position: Double, duration: Double, nowId: String?) {
        self.playing = playing
        self.position = position
        self.duration = duration
        self.nowId = nowId
    }

    static let wireKeys = ["playing", "position", "duration", "nowId"]

    init(wire: JSONValue) throws(DecodingFailure) {
        playing = try wire.bool("playing")
        position = try wire.double("position")
        duration = try wire.double("duration")
        nowId = try wire.optionalString("nowId")
    }
}

/// The result of `handoff`: how the start went (docs/protocol.md, handoff).
public struct HandoffMeasurement: Sendable, Hashable, WireObject {
    /// Where the player was sent, seconds.
    public var target: Double
    /// Wall-clock milliseconds of the play call.
    public var callMs: Double
    /// The call had to arm the song itself.
    public var armedNow: Bool
    /// How far the seek jumped, seconds; nil when the player reported no usable position before.
    public var dist: Double?
    /// -1 < dist < 8.
    public var near: Bool
    /// Wall-clock milliseconds when the start was confirmed; nil for an unconfirmed start.
    public var confirmMs: Double?
    /// Wall-clock milliseconds when the player was at `target`; nil for an unconfirmed start.
    public var startedAtMs: Double?
    /// Position seconds per wall-clock second; with enough samples only.
    public var slope: Double?
    /// The measured start delay, seconds; with enough samples only. It can be negative, and
    /// `startedAtMs` can precede `callMs`, on an overloaded output (docs/protocol.md).
    public var lead: Double?

    /// The start was confirmed (a `started` event was written).
    public var confirmed: Bool { startedAtMs != nil }

    public init(
        target: Double, callMs: Double, armedNow: Bool, dist: Double?, near: Bool,
        confirmMs: Double? = nil, startedAtMs: Double? = nil, slope: Double? = nil, lead: Double? = nil
    ) {
        self.target = target
        self.callMs = callMs
        self.armedNow = armedNow
        self.dist = dist
        self.near = near
        self.confirmMs = confirmMs
        self.startedAtMs = startedAtMs
        self.slope = slope
        self.lead = lead
    }

    static let wireKeys = [
        "target", "callMs", "armedNow", "dist", "near", "confirmMs", "startedAtMs", "slope", "lead",
    ]

    init(wire: JSONValue) throws(DecodingFailure) {
        target = try wire.double("target")
        callMs = try wire.double("callMs")
        armedNow = try wire.bool("armedNow")
        _ = try wire.member("dist")  // required, may be null
        dist = try wire.optionalDouble("dist")
        near = try wire.bool("near")
        confirmMs = try wire.optionalDouble("confirmMs")
        startedAtMs = try wire.optionalDouble("startedAtMs")
        slope = try wire.optionalDouble("slope")
        lead = try wire.optionalDouble("lead")
    }
}

/// The result of `clock`: the player's position at a wall-clock instant.
public struct ClockReading: Sendable, Hashable, WireObject {
    public var position: Double
    /// Wall-clock milliseconds since 1970.
    public var atMs: Double
    public var playing: Bool
    /// "" when no song is current.
    public var nowId: String

    public init(position: Double, atMs: Double, playing: Bool, nowId: String) {
        self.position = position
        self.atMs = atMs
        self.playing = playing
        self.nowId = nowId
    }

    static let wireKeys = ["position", "atMs", "playing", "nowId"]

    init(wire: JSONValue) throws(DecodingFailure) {
        position = try wire.double("position")
        atMs = try wire.double("atMs")
        playing = try wire.bool("playing")
        nowId = try wire.string("nowId")
    }
}

/// The result of `readTaste`.
public struct Taste: Sendable, Hashable, WireObject {
    /// The heavy-rotation albums, then the recently played songs, then the most-played library
    /// songs; not de-duplicated.
    public var songs: [TasteEntry]
    /// The non-empty artist names, most frequent first.
    public var artists: [String]

    public init(songs: [TasteEntry], artists: [String]) {
        self.songs = songs
        self.artists = artists
    }

    static let wireKeys = ["songs", "artists"]

    init(wire: JSONValue) throws(DecodingFailure) {
        guard case .array(let songs) = try wire.member("songs"),
            case .array(let artists) = try wire.member("artists")
        else { throw DecodingFailure(reason: "\"songs\" or \"artists\" is not a list") }
        var entries: [TasteEntry] = []
        entries.reserveCapacity(songs.count)
        for song in songs { entries.append(try TasteEntry(wire: song)) }
        self.songs = entries
        self.artists = []
        for artist in artists {
            guard let name = artist.stringValue else {
                throw DecodingFailure(reason: "an artist is not a text")
            }
            self.artists.append(name)
        }
    }
}

/// One album or song of the user's taste.
public struct TasteEntry: Sendable, Hashable, WireObject {
    public enum Source: String, Sendable, Hashable, CaseIterable {
        case heavy, recent, library
    }
    public enum Kind: String, Sendable, Hashable, CaseIterable {
        case album, song
    }

    public var title: String
    /// "" when unknown.
    public var artist: String
    public var source: Source
    public var kind: Kind
    /// A catalog identifier the host can play, when known.
    public var id: String?
    /// Library songs only, when known.
    public var playCount: Int?

    public init(
        title: String, artist: String, source: Source, kind: Kind, id: String? = nil,
        playCount: Int? = nil
    ) {
        self.title = title
        self.artist = artist
        self.source = source
        self.kind = kind
        self.id = id
        self.playCount = playCount
    }

    static let wireKeys = ["title", "artist", "source", "kind", "id", "playCount"]

    init(wire: JSONValue) throws(DecodingFailure) {
        title = try wire.string("title")
        artist = try wire.string("artist")
        guard let source = Source(rawValue: try wire.string("source")),
            let kind = Kind(rawValue: try wire.string("kind"))
        else { throw DecodingFailure(reason: "unknown source or kind") }
        self.source = source
        self.kind = kind
        id = try wire.optionalString("id")
        if let count = wire["playCount"] {
            guard let value = count.int64Value, let int = Int(exactly: value) else {
                throw DecodingFailure(reason: "\"playCount\" is not an integer")
            }
            playCount = int
        }
    }
}

/// What "nowPlaying" shows in the system's Now Playing entry. Without a title the entry is
/// cleared; every other member is optional.
public struct NowPlayingInfo: Sendable, Hashable {
    public var title: String?
    public var artist: String?
    /// Seconds.
    public var duration: Double?
    /// Seconds.
    public var position: Double?
    public var playing: Bool?
    /// An http or https address; others are never fetched.
    public var artwork: String?

    public init(
        title: String? = nil, artist: String? = nil, duration: Double? = nil,
        position: Double? = nil, playing: Bool? = nil, artwork: String? = nil
    ) {
        self.title = title
        self.artist = artist
        self.duration = duration
        self.position = position
        self.playing = playing
        self.artwork = artwork
    }

    /// No title: the entry is cleared.
    public static let cleared = NowPlayingInfo()

    static let wireKeys = ["title", "artist", "duration", "position", "playing", "artwork"]

    var wire: JSONValue {
        var members: [(String, JSONValue)] = []
        if let title { members.append(("title", .string(title))) }
        if let artist { members.append(("artist", .string(artist))) }
        if let duration { members.append(("duration", .double(duration))) }
        if let position { members.append(("position", .double(position))) }
        if let playing { members.append(("playing", .bool(playing))) }
        if let artwork { members.append(("artwork", .string(artwork))) }
        return .object(members)
    }
}

// MARK: - Events

/// A `started` event: a hand-off confirmed its start.
public struct Started: Sendable, Hashable, WireObject {
    /// Wall-clock milliseconds when the player was at `target`.
    public var atMs: Double
    /// Seconds.
    public var target: Double

    public init(atMs: Double, target: Double) {
        self.atMs = atMs
        self.target = target
    }

    static let wireKeys = ["atMs", "target"]

    init(wire: JSONValue) throws(DecodingFailure) {
        atMs = try wire.double("atMs")
        target = try wire.double("target")
    }
}

/// A media key or the system's controls, passed on by a `remote` event (only while a Now
/// Playing entry is shown). The agent does not act on them itself.
public enum RemoteCommand: Sendable, Hashable {
    case toggle
    case play
    case pause
    case next
    case previous
    /// Seconds.
    case seek(position: Double)

    static let names = ["toggle", "play", "pause", "next", "previous", "seek"]

    init(wire: JSONValue) throws(DecodingFailure) {
        switch try wire.string("cmd") {
        case "toggle": self = .toggle
        case "play": self = .play
        case "pause": self = .pause
        case "next": self = .next
        case "previous": self = .previous
        case "seek": self = .seek(position: try wire.double("position"))
        case let other: throw DecodingFailure(reason: "unknown remote command \(other)")
        }
    }
}

/// One event line of the agent, in the order the agent wrote it.
public enum AgentEvent: Sendable, Hashable {
    /// The first line: the authorization status at start-up.
    case ready(AuthorizationStatus)
    /// The playing flag or the current song changed; every second while playing; forced after
    /// the commands that change the player and at the end. Two in a row may be equal.
    case state(Snapshot)
    /// A hand-off confirmed its start.
    case started(Started)
    /// A media key or the system's controls.
    case remote(RemoteCommand)
    /// An event this package does not know (a later agent's), or one that did not decode: the
    /// whole line.
    case other(JSONValue)

    /// The event of an event line (one with "ev").
    init(line: JSONValue) {
        do throws(DecodingFailure) {
            switch line["ev"]?.stringValue {
            case "ready": self = .ready(try AuthorizationStatus(wire: line.member("status")))
            case "state": self = .state(try Snapshot(wire: line))
            case "started": self = .started(try Started(wire: line))
            case "remote": self = .remote(try RemoteCommand(wire: line))
            default: self = .other(line)
            }
        } catch {
            self = .other(line)
        }
    }
}
