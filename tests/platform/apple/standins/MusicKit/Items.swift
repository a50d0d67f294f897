// A stand-in of Apple's MusicKit for Linux: the music items. Only what the macOS backend's Swift
// shim uses, each declaration as Apple's reference declares it (paths under
// developer.apple.com/documentation/). The values come from the simulator (Simulated.swift).
import Foundation

// musickit/musicitemid
@available(macOS 12.0, *)
@frozen public struct MusicItemID: Equatable, Hashable, Sendable, RawRepresentable,
  ExpressibleByStringLiteral, ExpressibleByExtendedGraphemeClusterLiteral,
  ExpressibleByUnicodeScalarLiteral
{
  // musickit/musicitemid/rawvalue
  public let rawValue: String
  // musickit/musicitemid/init(rawvalue:)
  public init(rawValue: String) { self.rawValue = rawValue }
  // musickit/musicitemid/init(_:)
  public init(_ rawValue: String) { self.rawValue = rawValue }
  // musickit/musicitemid/init(stringliteral:)
  public init(stringLiteral value: String) { self.rawValue = value }
}

// musickit/musicitem
@available(macOS 12.0, *)
public protocol MusicItem: Sendable {
  // musickit/musicitem/id
  var id: MusicItemID { get }
}

// musickit/playablemusicitem
@available(macOS 14.0, *)
public protocol PlayableMusicItem: MusicItem {
  // musickit/playablemusicitem/playparameters
  var playParameters: PlayParameters? { get }
}

// musickit/filterablemusicitem
@available(macOS 12.0, *)
public protocol FilterableMusicItem: MusicItem {
  // musickit/filterablemusicitem/filtertype
  associatedtype FilterType
}

// musickit/musicrecentlyplayedrequestable (Decodable is the request's constraint, not this one's)
@available(macOS 13.0, *)
public protocol MusicRecentlyPlayedRequestable: MusicItem {}

// musickit/musiclibraryrequestable
@available(macOS 14.0, *)
public protocol MusicLibraryRequestable: MusicItem {
  // musickit/musiclibraryrequestable/libraryfilter
  associatedtype LibraryFilter
  // musickit/musiclibraryrequestable/librarysortproperties
  associatedtype LibrarySortProperties
}

// musickit/playparameters: opaque to apps; Encodable so they can be handed on.
@available(macOS 12.0, *)
public struct PlayParameters: Equatable, Hashable, Codable, Sendable {
  let fields: JSONValue

  init(fields: JSONValue) { self.fields = fields }

  public init(from decoder: any Decoder) throws { fields = try JSONValue(from: decoder) }
  public func encode(to encoder: any Encoder) throws { try fields.encode(to: encoder) }
}

// musickit/song
@available(macOS 12.0, *)
public struct Song: PlayableMusicItem, FilterableMusicItem, MusicRecentlyPlayedRequestable,
  MusicLibraryRequestable, Identifiable, Decodable, Equatable, Hashable, Sendable
{
  // musickit/song/id
  public let id: MusicItemID
  // musickit/song/title
  public let title: String
  // musickit/song/artistname
  public let artistName: String
  // musickit/song/duration
  public let duration: TimeInterval?
  // musickit/song/playcount
  public let playCount: Int?
  // musickit/song/playparameters
  @available(macOS 14.0, *)
  public var playParameters: PlayParameters? { parameters }
  private let parameters: PlayParameters?

  // musickit/song/filtertype
  public typealias FilterType = SongFilter
  // musickit/song/librarysortproperties
  public typealias LibrarySortProperties = LibrarySongSortProperties
  // musickit/song/libraryfilter
  public typealias LibraryFilter = LibrarySongFilter

  init(
    id: MusicItemID, title: String, artistName: String, duration: TimeInterval?, playCount: Int?,
    playParameters: PlayParameters?
  ) {
    self.id = id
    self.title = title
    self.artistName = artistName
    self.duration = duration
    self.playCount = playCount
    self.parameters = playParameters
  }

  public init(from decoder: any Decoder) throws {
    throw DecodingError.dataCorrupted(
      .init(codingPath: [], debugDescription: "The stand-in decodes no song"))
  }
}

// musickit/songfilter
@available(macOS 12.0, *)
public protocol SongFilter {
  // musickit/songfilter/id
  var id: MusicItemID { get }
  // musickit/songfilter/isrc
  var isrc: String? { get }
}

// musickit/librarysongfilter
@available(macOS 14.0, *)
public protocol LibrarySongFilter {
  // musickit/librarysongfilter/id
  var id: MusicItemID { get }
}

// musickit/librarysongsortproperties
@available(macOS 14.0, *)
public protocol LibrarySongSortProperties {
  // musickit/librarysongsortproperties/playcount
  var playCount: Int? { get }
}

// musickit/musicvideo: an item of the queue that is not a song.
@available(macOS 12.0, *)
public struct MusicVideo: PlayableMusicItem, Identifiable, Equatable, Hashable, Sendable {
  // musickit/musicvideo/id
  public let id: MusicItemID
  // musickit/musicvideo/playparameters
  public let playParameters: PlayParameters?
}

// musickit/musicitemcollection
@available(macOS 12.0, *)
public struct MusicItemCollection<MusicItemType>: RandomAccessCollection, Sendable
where MusicItemType: MusicItem {
  let items: [MusicItemType]

  init(_ items: [MusicItemType]) { self.items = items }

  public var startIndex: Int { items.startIndex }
  public var endIndex: Int { items.endIndex }
  public subscript(position: Int) -> MusicItemType { items[position] }
}

// Any JSON value: the contents of play parameters as the service gave them.
enum JSONValue: Codable, Hashable, Sendable {
  case null
  case bool(Bool)
  case integer(Int64)
  case number(Double)
  case string(String)
  case array([JSONValue])
  case object([String: JSONValue])

  init(from decoder: any Decoder) throws {
    let single = try decoder.singleValueContainer()
    if single.decodeNil() {
      self = .null
    } else if let value = try? single.decode(Bool.self) {
      self = .bool(value)
    } else if let value = try? single.decode(Int64.self) {
      self = .integer(value)
    } else if let value = try? single.decode(Double.self) {
      self = .number(value)
    } else if let value = try? single.decode(String.self) {
      self = .string(value)
    } else if let value = try? single.decode([JSONValue].self) {
      self = .array(value)
    } else {
      self = .object(try single.decode([String: JSONValue].self))
    }
  }

  func encode(to encoder: any Encoder) throws {
    var single = encoder.singleValueContainer()
    switch self {
    case .null: try single.encodeNil()
    case .bool(let value): try single.encode(value)
    case .integer(let value): try single.encode(value)
    case .number(let value): try single.encode(value)
    case .string(let value): try single.encode(value)
    case .array(let value): try single.encode(value)
    case .object(let value): try single.encode(value)
    }
  }
}
