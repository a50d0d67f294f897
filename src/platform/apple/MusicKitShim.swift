// The music service of macOS behind the C bridge (sonovel_musickit.h): every function of the
// header, implemented over MusicKit with @_cdecl. The agent calls these functions on the main
// thread only; each asynchronous one answers exactly once, later, on the main thread, through a
// Task bound to the main actor. Everything handed to a callback is lent for that call and freed
// when it returns.
import Combine
import Foundation
import MusicKit
import SonovelMusicKitBridge

// MARK: - Values lent to the C side

// Texts and songs lent to one callback: allocated in C memory, freed together afterwards.
@MainActor
private final class Lent {
  private var buffers: [UnsafeMutablePointer<CChar>] = []

  deinit {
    for buffer in buffers { buffer.deallocate() }
  }

  // The UTF-8 bytes of `text`, any byte allowed (NUL included); never a NULL data pointer.
  func text(_ text: String) -> sonovel_mk_text {
    let bytes = Array(text.utf8)
    let buffer = UnsafeMutablePointer<CChar>.allocate(capacity: max(bytes.count, 1))
    bytes.withUnsafeBufferPointer { source in
      source.withMemoryRebound(to: CChar.self) { chars in
        if let base = chars.baseAddress { buffer.initialize(from: base, count: bytes.count) }
      }
    }
    buffers.append(buffer)
    return sonovel_mk_text(data: UnsafePointer(buffer), size: bytes.count)
  }

  func optionalText(_ text: String?) -> sonovel_mk_text {
    guard let text else { return sonovel_mk_text(data: nil, size: 0) }
    return self.text(text)
  }

  func song(_ song: Song) -> sonovel_mk_song {
    var lent = sonovel_mk_song()
    lent.id = text(song.id.rawValue)
    lent.title = text(song.title)
    lent.artist_name = text(song.artistName)
    if let duration = song.duration {
      lent.has_duration = true
      lent.duration = duration
    }
    if let playCount = song.playCount {
      lent.has_play_count = true
      lent.play_count = Int64(playCount)
    }
    lent.play_parameters = optionalText(Shim.encodedPlayParameters(of: song))
    return lent
  }
}

// A C context pointer carried into a task; the C side guarantees it stays valid until its
// callback has run.
private struct Context: @unchecked Sendable {
  let raw: UnsafeMutableRawPointer?
}

// The texts of a C array, copied.
private func copyTexts(_ texts: UnsafePointer<sonovel_mk_text>?, _ count: Int) -> [String] {
  guard let texts, count > 0 else { return [] }
  return (0..<count).map { copyText(texts[$0]) }
}

private func copyText(_ text: sonovel_mk_text) -> String {
  guard let data = text.data, text.size > 0 else { return "" }
  let bytes = UnsafeRawBufferPointer(start: UnsafeRawPointer(data), count: text.size)
  return String(decoding: bytes, as: UTF8.self)
}

// MARK: - The shim's state

@MainActor
private final class Shim {
  static let shared = Shim()

  let player = ApplicationMusicPlayer.shared
  // Every song handed to the agent, by id: queues are built from MusicKit's own song values.
  var songs: [String: Song] = [:]
  var observations: [UInt64: AnyCancellable] = [:]
  var nextToken: UInt64 = 1

  // The player's calls run one after the other in the order the agent made them: an
  // asynchronous call runs as a task that waits for the one before it, and a synchronous call
  // made while any is pending joins the line instead of overtaking it.
  private var lastCall: Task<Void, Never>?
  private var pendingCalls = 0

  func inLine(_ call: @escaping @MainActor () async -> Void) {
    let previous = lastCall
    pendingCalls += 1
    lastCall = Task { @MainActor in
      await previous?.value
      await call()
      self.pendingCalls -= 1
    }
  }

  func inOrder(_ call: @escaping @MainActor () -> Void) {
    if pendingCalls == 0 {
      call()
    } else {
      inLine { call() }
    }
  }

  func handOut<S: Sequence>(_ found: S) where S.Element == Song {
    for song in found { songs[song.id.rawValue] = song }
  }

  nonisolated static func encodedPlayParameters(of song: Song) -> String? {
    guard let parameters = song.playParameters,
      let data = try? JSONEncoder().encode(parameters)
    else { return nil }
    return String(decoding: data, as: UTF8.self)
  }

  nonisolated static func authorizationValue(_ status: MusicAuthorization.Status) -> Int32 {
    switch status {
    case .notDetermined: return Int32(SONOVEL_MK_AUTHORIZATION_NOT_DETERMINED)
    case .denied: return Int32(SONOVEL_MK_AUTHORIZATION_DENIED)
    case .restricted: return Int32(SONOVEL_MK_AUTHORIZATION_RESTRICTED)
    case .authorized: return Int32(SONOVEL_MK_AUTHORIZATION_AUTHORIZED)
    @unknown default: return Shim.unknownValue
    }
  }

  nonisolated static func playbackValue(_ status: MusicPlayer.PlaybackStatus) -> Int32 {
    switch status {
    case .stopped: return Int32(SONOVEL_MK_PLAYBACK_STOPPED)
    case .playing: return Int32(SONOVEL_MK_PLAYBACK_PLAYING)
    case .paused: return Int32(SONOVEL_MK_PLAYBACK_PAUSED)
    case .interrupted: return Int32(SONOVEL_MK_PLAYBACK_INTERRUPTED)
    case .seekingForward: return Int32(SONOVEL_MK_PLAYBACK_SEEKING_FORWARD)
    case .seekingBackward: return Int32(SONOVEL_MK_PLAYBACK_SEEKING_BACKWARD)
    @unknown default: return Shim.unknownValue
    }
  }

  // A status MusicKit adds in a later release: a value outside the named ones.
  nonisolated static let unknownValue: Int32 = 100
}

// Runs `body` on the main actor: the C side calls only on the main thread.
private func onMain<T: Sendable>(_ body: @MainActor () -> T) -> T {
  MainActor.assumeIsolated(body)
}

@MainActor
private func lendError(_ error: Error, to call: (UnsafePointer<sonovel_mk_text>) -> Void) {
  let lent = Lent()
  var text = lent.text(error.localizedDescription)
  withUnsafePointer(to: &text) { call($0) }
}

@MainActor
private func answerSongs<S: Sequence>(
  _ found: S, _ context: Context, _ done: sonovel_mk_songs_done
) where S.Element == Song {
  let lent = Lent()
  let items = found.map { lent.song($0) }
  items.withUnsafeBufferPointer { buffer in
    done(context.raw, buffer.baseAddress, buffer.count, nil)
  }
}

@MainActor
private func answerSongsError(_ error: Error, _ context: Context, _ done: sonovel_mk_songs_done) {
  lendError(error) { done(context.raw, nil, 0, $0) }
}

@MainActor
private func answerDone(_ error: Error?, _ context: Context, _ done: sonovel_mk_done) {
  if let error {
    lendError(error) { done(context.raw, $0) }
  } else {
    done(context.raw, nil)
  }
}

// Runs a request for songs as a main-actor task and answers with its songs or its error.
private func requestSongs(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_songs_done,
  _ request: @escaping @MainActor () async throws -> [Song]
) {
  let context = Context(raw: context)
  Task { @MainActor in
    do {
      let found = try await request()
      Shim.shared.handOut(found)
      answerSongs(found, context, done)
    } catch {
      answerSongsError(error, context, done)
    }
  }
}

// Runs an asynchronous player call in line and answers when it is done.
private func playerCall(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_done,
  _ call: @escaping @MainActor (ApplicationMusicPlayer) async throws -> Void
) {
  let context = Context(raw: context)
  onMain {
    let shim = Shim.shared
    shim.inLine {
      do {
        try await call(shim.player)
        answerDone(nil, context, done)
      } catch {
        answerDone(error, context, done)
      }
    }
  }
}

// MARK: - Account

@_cdecl("sonovel_mk_authorization_status")
public func sonovel_mk_authorization_status() -> Int32 {
  onMain { Shim.authorizationValue(MusicAuthorization.currentStatus) }
}

@_cdecl("sonovel_mk_request_authorization")
public func sonovel_mk_request_authorization(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_status_done
) {
  let context = Context(raw: context)
  Task { @MainActor in
    let status = await MusicAuthorization.request()
    done(context.raw, Shim.authorizationValue(status))
  }
}

@_cdecl("sonovel_mk_current_subscription")
public func sonovel_mk_current_subscription(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_subscription_done
) {
  let context = Context(raw: context)
  Task { @MainActor in
    do {
      let subscription = try await MusicSubscription.current
      done(context.raw, subscription.canPlayCatalogContent, nil)
    } catch {
      lendError(error) { done(context.raw, false, $0) }
    }
  }
}

// MARK: - Catalog, history, library

@_cdecl("sonovel_mk_catalog_songs")
public func sonovel_mk_catalog_songs(
  _ ids: UnsafePointer<sonovel_mk_text>?, _ count: Int, _ context: UnsafeMutableRawPointer?,
  _ done: sonovel_mk_songs_done
) {
  let itemIds = copyTexts(ids, count).map { MusicItemID($0) }
  requestSongs(context, done) {
    let request = MusicCatalogResourceRequest<Song>(matching: \.id, memberOf: itemIds)
    let response = try await request.response()
    return Array(response.items)
  }
}

@_cdecl("sonovel_mk_recently_played_songs")
public func sonovel_mk_recently_played_songs(
  _ limit: Int64, _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_songs_done
) {
  requestSongs(context, done) {
    var request = MusicRecentlyPlayedRequest<Song>()
    request.limit = Int(limit)
    let response = try await request.response()
    return Array(response.items)
  }
}

@_cdecl("sonovel_mk_library_songs_by_play_count")
public func sonovel_mk_library_songs_by_play_count(
  _ limit: Int64, _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_songs_done
) {
  requestSongs(context, done) {
    var request = MusicLibraryRequest<Song>()
    request.sort(by: \.playCount, ascending: false)
    // A limit of 0 would mean no limit at all; the agent always asks for at least one song.
    request.limit = max(1, Int(limit))
    let response = try await request.response()
    return Array(response.items)
  }
}

// MARK: - Web API

@_cdecl("sonovel_mk_web_api_data")
public func sonovel_mk_web_api_data(
  _ path: sonovel_mk_text, _ query: sonovel_mk_text, _ timeoutSeconds: Double,
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_data_done
) {
  let context = Context(raw: context)
  // The agent's own path and query, sent as they are; a text no URL can hold fails the request.
  let queryText = copyText(query)
  let address =
    "https://api.music.apple.com" + copyText(path) + (queryText.isEmpty ? "" : "?" + queryText)
  Task { @MainActor in
    do {
      guard let url = URL(string: address) else { throw URLError(.badURL) }
      let urlRequest = URLRequest(
        url: url, cachePolicy: .useProtocolCachePolicy, timeoutInterval: timeoutSeconds)
      let response = try await MusicDataRequest(urlRequest: urlRequest).response()
      response.data.withUnsafeBytes { bytes in
        let body = bytes.baseAddress?.assumingMemoryBound(to: UInt8.self)
        done(context.raw, body, bytes.count, nil)
      }
    } catch {
      lendError(error) { done(context.raw, nil, 0, $0) }
    }
  }
}

// MARK: - Player

@_cdecl("sonovel_mk_playback_status")
public func sonovel_mk_playback_status() -> Int32 {
  onMain { Shim.playbackValue(Shim.shared.player.state.playbackStatus) }
}

@_cdecl("sonovel_mk_playback_time")
public func sonovel_mk_playback_time() -> Double {
  onMain { Shim.shared.player.playbackTime }
}

@_cdecl("sonovel_mk_set_playback_time")
public func sonovel_mk_set_playback_time(_ seconds: Double) {
  onMain {
    let shim = Shim.shared
    shim.inOrder { shim.player.playbackTime = seconds }
  }
}

@_cdecl("sonovel_mk_set_queue")
public func sonovel_mk_set_queue(
  _ ids: UnsafePointer<sonovel_mk_text>?, _ count: Int, _ startId: sonovel_mk_text
) {
  let queued = copyTexts(ids, count)
  let start = copyText(startId)
  onMain {
    let shim = Shim.shared
    let songs = queued.compactMap { shim.songs[$0] }
    let startSong = shim.songs[start]
    shim.inOrder {
      if let startSong, songs.contains(where: { $0.id == startSong.id }) {
        shim.player.queue = ApplicationMusicPlayer.Queue(for: songs, startingAt: startSong)
      } else {
        shim.player.queue = ApplicationMusicPlayer.Queue(for: songs)
      }
    }
  }
}

@_cdecl("sonovel_mk_current_entry")
public func sonovel_mk_current_entry(
  _ context: UnsafeMutableRawPointer?, _ visit: sonovel_mk_entry_visitor
) {
  onMain {
    let shim = Shim.shared
    let lent = Lent()
    let none = sonovel_mk_text(data: nil, size: 0)
    guard let entry = shim.player.queue.currentEntry else {
      visit(context, Int32(SONOVEL_MK_ENTRY_NONE), nil, none)
      return
    }
    var song: Song?
    var otherKind: String?
    if let item = entry.item {
      switch item {
      case .song(let found): song = found
      default: otherKind = Mirror(reflecting: item).children.first?.label ?? "\(item)"
      }
    } else if let transient = entry.transientItem {
      // Right after a queue is set, the entry may not be resolved yet.
      if let found = transient as? Song {
        song = found
      } else {
        otherKind = String(describing: type(of: transient))
      }
    }
    if let song {
      shim.handOut([song])
      var lentSong = lent.song(song)
      withUnsafePointer(to: &lentSong) {
        visit(context, Int32(SONOVEL_MK_ENTRY_SONG), $0, none)
      }
    } else if let otherKind {
      visit(context, Int32(SONOVEL_MK_ENTRY_OTHER), nil, lent.text(otherKind))
    } else {
      visit(context, Int32(SONOVEL_MK_ENTRY_NO_ITEM), nil, none)
    }
  }
}

@_cdecl("sonovel_mk_prepare_to_play")
public func sonovel_mk_prepare_to_play(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_done
) {
  playerCall(context, done) { try await $0.prepareToPlay() }
}

@_cdecl("sonovel_mk_play")
public func sonovel_mk_play(_ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_done) {
  playerCall(context, done) { try await $0.play() }
}

@_cdecl("sonovel_mk_skip_to_next_entry")
public func sonovel_mk_skip_to_next_entry(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_done
) {
  playerCall(context, done) { try await $0.skipToNextEntry() }
}

@_cdecl("sonovel_mk_skip_to_previous_entry")
public func sonovel_mk_skip_to_previous_entry(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_done
) {
  playerCall(context, done) { try await $0.skipToPreviousEntry() }
}

@_cdecl("sonovel_mk_pause")
public func sonovel_mk_pause() {
  onMain {
    let shim = Shim.shared
    shim.inOrder { shim.player.pause() }
  }
}

@_cdecl("sonovel_mk_stop")
public func sonovel_mk_stop() {
  onMain {
    let shim = Shim.shared
    shim.inOrder { shim.player.stop() }
  }
}

// MARK: - Observations

// objectWillChange fires before the change: the change callback runs on a later turn of the main
// queue, when the new value can be read, and only while the token is still observed.
@MainActor
private func observe<P: Publisher>(
  _ publisher: P, _ context: Context, _ change: sonovel_mk_change
) -> UInt64 where P.Failure == Never {
  let shim = Shim.shared
  let token = shim.nextToken
  shim.nextToken += 1
  shim.observations[token] = publisher.sink { _ in
    DispatchQueue.main.async {
      MainActor.assumeIsolated {
        if Shim.shared.observations[token] != nil { change(context.raw) }
      }
    }
  }
  return token
}

@_cdecl("sonovel_mk_observe_state")
public func sonovel_mk_observe_state(
  _ context: UnsafeMutableRawPointer?, _ change: sonovel_mk_change
) -> UInt64 {
  let context = Context(raw: context)
  return onMain { observe(Shim.shared.player.state.objectWillChange, context, change) }
}

@_cdecl("sonovel_mk_observe_queue")
public func sonovel_mk_observe_queue(
  _ context: UnsafeMutableRawPointer?, _ change: sonovel_mk_change
) -> UInt64 {
  let context = Context(raw: context)
  return onMain { observe(Shim.shared.player.queue.objectWillChange, context, change) }
}

@_cdecl("sonovel_mk_unobserve")
public func sonovel_mk_unobserve(_ token: UInt64) {
  onMain {
    Shim.shared.observations.removeValue(forKey: token)?.cancel()
  }
}
