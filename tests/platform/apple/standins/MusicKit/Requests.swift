// A stand-in of Apple's MusicKit for Linux: the requests the macOS backend's Swift shim makes,
// answered by the simulator. Each declaration as Apple's reference declares it (paths under
// developer.apple.com/documentation/).
import Foundation

#if canImport(FoundationNetworking)
  import FoundationNetworking
#endif

// musickit/musiccatalogresourcerequest
@available(macOS 12.0, *)
public struct MusicCatalogResourceRequest<MusicItemType> where MusicItemType: MusicItem, MusicItemType: Decodable {
  private let ids: [MusicItemID]?

  // musickit/musiccatalogresourcerequest/init(matching:memberof:)
  public init<Value>(matching keyPath: KeyPath<MusicItemType.FilterType, Value>, memberOf values: [Value])
  where MusicItemType: FilterableMusicItem {
    ids = (keyPath as AnyKeyPath) == (\SongFilter.id as AnyKeyPath) ? values as? [MusicItemID] : nil
  }

  // musickit/musiccatalogresourcerequest/response()
  public func response() async throws -> MusicCatalogResourceResponse<MusicItemType> {
    guard MusicItemType.self == Song.self, let ids else {
      throw notSimulated("catalog requests other than songs by identifier")
    }
    let songs: [Song] = try await simulated { Simulator.catalogSongs(ids.map(\.rawValue), $0) }
    return MusicCatalogResourceResponse(items: MusicItemCollection(songs.map { $0 as! MusicItemType }))
  }
}

// musickit/musiccatalogresourceresponse
@available(macOS 12.0, *)
public struct MusicCatalogResourceResponse<MusicItemType> where MusicItemType: MusicItem {
  // musickit/musiccatalogresourceresponse/items
  public let items: MusicItemCollection<MusicItemType>
}

// musickit/musicrecentlyplayedrequest
@available(macOS 13.0, *)
public struct MusicRecentlyPlayedRequest<MusicItemType>
where MusicItemType: Decodable, MusicItemType: MusicRecentlyPlayedRequestable {
  // musickit/musicrecentlyplayedrequest/limit
  public var limit: Int?

  // musickit/musicrecentlyplayedrequest/init()
  public init() {}

  // musickit/musicrecentlyplayedrequest/response()
  public func response() async throws -> MusicRecentlyPlayedResponse<MusicItemType> {
    guard MusicItemType.self == Song.self else { throw notSimulated("recently played items other than songs") }
    let limit = self.limit ?? 10
    let songs: [Song] = try await simulated { Simulator.recentlyPlayedSongs(limit, $0) }
    return MusicRecentlyPlayedResponse(items: MusicItemCollection(songs.map { $0 as! MusicItemType }))
  }
}

// musickit/musicrecentlyplayedresponse
@available(macOS 13.0, *)
public struct MusicRecentlyPlayedResponse<MusicItemType>
where MusicItemType: Decodable, MusicItemType: MusicRecentlyPlayedRequestable {
  // musickit/musicrecentlyplayedresponse/items
  public let items: MusicItemCollection<MusicItemType>
}

// musickit/musiclibraryrequest
@available(macOS 14.0, *)
public struct MusicLibraryRequest<MusicItemType> where MusicItemType: MusicLibraryRequestable {
  private var byPlayCount = false
  private var descending = false

  // musickit/musiclibraryrequest/limit: 0 means no limit.
  public var limit: Int = 0

  // musickit/musiclibraryrequest/init()
  public init() {}

  // musickit/musiclibraryrequest/sort(by:ascending:)
  public mutating func sort<Value>(
    by keyPath: KeyPath<MusicItemType.LibrarySortProperties, Value>, ascending: Bool
  ) {
    byPlayCount = (keyPath as AnyKeyPath) == (\LibrarySongSortProperties.playCount as AnyKeyPath)
    descending = !ascending
  }

  // musickit/musiclibraryrequest/response()
  public func response() async throws -> MusicLibraryResponse<MusicItemType> {
    guard MusicItemType.self == Song.self, byPlayCount, descending else {
      throw notSimulated("library requests other than songs by descending play count")
    }
    let limit = self.limit == 0 ? Int(Int32.max) : self.limit
    let songs: [Song] = try await simulated { Simulator.librarySongsByPlayCount(limit, $0) }
    return MusicLibraryResponse(items: MusicItemCollection(songs.map { $0 as! MusicItemType }))
  }
}

// musickit/musiclibraryresponse
@available(macOS 14.0, *)
public struct MusicLibraryResponse<MusicItemType> where MusicItemType: MusicItem {
  // musickit/musiclibraryresponse/items
  public let items: MusicItemCollection<MusicItemType>
}

// musickit/musicdatarequest
@available(macOS 12.0, *)
public struct MusicDataRequest: Sendable, Hashable {
  // musickit/musicdatarequest/urlrequest
  public let urlRequest: URLRequest

  // musickit/musicdatarequest/init(urlrequest:)
  public init(urlRequest: URLRequest) { self.urlRequest = urlRequest }

  // musickit/musicdatarequest/response(): an answer of the Apple Music API that is not a
  // success throws MusicDataRequest.Error. The simulator answers a path it does not serve with a
  // failure whose text ends in the HTTP status ("Not Found (404)"): that is such an answer; its
  // other failures (a time-out) are not answers of the API and are thrown as they are.
  public func response() async throws -> MusicDataResponse {
    guard let url = urlRequest.url,
      let parts = URLComponents(url: url, resolvingAgainstBaseURL: false)
    else { throw URLError(.badURL) }
    let path = parts.percentEncodedPath
    let query = parts.percentEncodedQuery ?? ""
    let timeout = urlRequest.timeoutInterval
    let data: Data
    do {
      data = try await simulated { Simulator.webApiData(path: path, query: query, timeout: timeout, $0) }
    } catch let failure as SimulatedError {
      guard let status = httpStatus(in: failure.text) else { throw failure }
      let body = Data(#"{"errors":[{"status":"\#(status)"}]}"#.utf8)
      let response = HTTPURLResponse(url: url, statusCode: status, httpVersion: nil, headerFields: nil)!
      throw Error(
        status: status, code: status * 100, title: failure.text, detailText: failure.text,
        id: UUID().uuidString, originalResponse: MusicDataResponse(data: body, urlResponse: response))
    }
    let response = HTTPURLResponse(url: url, statusCode: 200, httpVersion: nil, headerFields: nil)!
    return MusicDataResponse(data: data, urlResponse: response)
  }

  // musickit/musicdatarequest/error: "An error that the Apple Music API returns." What its
  // localizedDescription reads on a Mac is not documented (docs/macos.md, checklist item 7); the
  // stand-in's is the simulator's text.
  public struct Error: Swift.Error, LocalizedError {
    // musickit/musicdatarequest/error/status
    public let status: Int
    // musickit/musicdatarequest/error/code
    public let code: Int
    // musickit/musicdatarequest/error/title
    public let title: String
    // musickit/musicdatarequest/error/detailtext
    public let detailText: String
    // musickit/musicdatarequest/error/id
    public let id: String
    // musickit/musicdatarequest/error/originalresponse
    public let originalResponse: MusicDataResponse

    public var errorDescription: String? { detailText }
  }
}

// The HTTP status at the end of a simulator's failure text ("Not Found (404)"), if any.
private func httpStatus(in text: String) -> Int? {
  guard text.hasSuffix(")"), let open = text.lastIndex(of: "(") else { return nil }
  let digits = text[text.index(after: open)..<text.index(before: text.endIndex)]
  guard digits.count == 3, let status = Int(digits), (400..<600).contains(status) else { return nil }
  return status
}

// musickit/musicdataresponse
@available(macOS 12.0, *)
public struct MusicDataResponse {
  // musickit/musicdataresponse/data
  public let data: Data
  // musickit/musicdataresponse/urlresponse
  public let urlResponse: HTTPURLResponse
}
