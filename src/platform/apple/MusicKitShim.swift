// The music service of macOS behind the C bridge (sonovel_musickit.h): every function of the
// header, implemented over MusicKit with @_cdecl. The agent calls these functions on the main
// thread only; each asynchronous one answers exactly once, later, on the main thread, through a
// Task bound to the main actor. Everything handed to a callback is lent for that call and freed
// when it returns.
import Combine
import Foundation
import MusicKit
import SonovelMusicKitBridge

#if canImport(FoundationNetworking)
  // URLRequest lives here on Linux, where the shim is built over stand-ins of MusicKit.
  import FoundationNetworking
#endif

// MARK: - Values lent to the C side

// Texts and songs lent to one callback: allocated in C memory, freed together when the block
// goes. Its owner keeps it alive across the callback with withExtendedLifetime: Swift promises an
// object's lifetime only to its last use, which comes before the callback otherwise.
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
    lent.play_parameters = optionalText(encodedPlayParameters(of: song))
    return lent
  }
}

// A value of the C side (a context pointer, a callback) carried into a main-actor task. The C
// side calls on the main thread only and keeps a context valid until its callback has run, and
// the callback is called on the main actor only.
private struct FromC<Value>: @unchecked Sendable {
  let value: Value
  init(_ value: Value) { self.value = value }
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

// The play parameters' JSON text, its keys sorted: the same song gives the same text each time
// (JSONEncoder's order of keys is otherwise arbitrary).
private func encodedPlayParameters(of song: Song) -> String? {
  let encoder = JSONEncoder()
  encoder.outputFormatting = [.sortedKeys, .withoutEscapingSlashes]
  guard let parameters = song.playParameters, let data = try? encoder.encode(parameters)
  else { return nil }
  return String(decoding: data, as: UTF8.self)
}

private func authorizationValue(_ status: MusicAuthorization.Status) -> Int32 {
  switch status {
  case .notDetermined: return Int32(SONOVEL_MK_AUTHORIZATION_NOT_DETERMINED)
  case .denied: return Int32(SONOVEL_MK_AUTHORIZATION_DENIED)
  case .restricted: return Int32(SONOVEL_MK_AUTHORIZATION_RESTRICTED)
  case .authorized: return Int32(SONOVEL_MK_AUTHORIZATION_AUTHORIZED)
  @unknown default: return unknownValue
  }
}

private func playbackValue(_ status: MusicPlayer.PlaybackStatus) -> Int32 {
  switch status {
  case .stopped: return Int32(SONOVEL_MK_PLAYBACK_STOPPED)
  case .playing: return Int32(SONOVEL_MK_PLAYBACK_PLAYING)
  case .paused: return Int32(SONOVEL_MK_PLAYBACK_PAUSED)
  case .interrupted: return Int32(SONOVEL_MK_PLAYBACK_INTERRUPTED)
  case .seekingForward: return Int32(SONOVEL_MK_PLAYBACK_SEEKING_FORWARD)
  case .seekingBackward: return Int32(SONOVEL_MK_PLAYBACK_SEEKING_BACKWARD)
  @unknown default: return unknownValue
  }
}

// A status MusicKit adds in a later release: a value outside the named ones.
private let unknownValue: Int32 = 100

// The player, reached on the main actor only: Apple documents no isolation for it and does not
// declare it Sendable, so every use of it, the asynchronous calls included, is made from the main
// actor (a player the SDK isolates to the main actor or declares Sendable is used the same way).
@MainActor private var player: ApplicationMusicPlayer { ApplicationMusicPlayer.shared }

// The player for its asynchronous methods, which MusicKit declares nonisolated: the call is made
// on the main actor, and the method then runs where MusicKit's declaration puts it, with the
// player, which the checker cannot know is MusicKit's own shared object.
private struct AsyncPlayer: @unchecked Sendable {
  let player: ApplicationMusicPlayer
  @MainActor init() { player = ApplicationMusicPlayer.shared }
}

// MARK: - The shim's state

// The songs the shim may queue, by id: queues are built from MusicKit's own song values. Bounded:
// the songs of the queue the player holds stay, and of the others the most recently handed out,
// up to `capacity` in each of two generations. A queue that names an id let go since looks it up
// in the catalog again before it is installed (the engine keeps every song it resolved).
private struct HandedOut {
  static let capacity = 2_000
  private var recent: [String: Song] = [:]
  private var older: [String: Song] = [:]
  private(set) var queued: [String: Song] = [:]
  // Every id ever handed out, kept as the engine keeps every song it resolved: a queue may name
  // these, and only these.
  private var everHandedOut: Set<String> = []

  func wasHandedOut(_ id: String) -> Bool { everHandedOut.contains(id) }

  mutating func add(_ song: Song) {
    everHandedOut.insert(song.id.rawValue)
    if recent.count >= HandedOut.capacity {
      older = recent
      recent = [:]
    }
    recent[song.id.rawValue] = song
  }

  func find(_ id: String) -> Song? { queued[id] ?? recent[id] ?? older[id] }

  mutating func hold(_ songs: [Song]) {
    queued = Dictionary(songs.map { ($0.id.rawValue, $0) }, uniquingKeysWith: { first, _ in first })
  }
}

// A queue asked for whose songs are being looked up again: what the player will hold once they
// are found. Reads made meanwhile answer from it (its start song, stopped, at the position a seek
// made meanwhile asked for), so every call sees the replacement in order.
private struct PendingQueue {
  let generation: UInt64
  let ids: [String]
  let start: String
  // The start song when the shim still has it; otherwise the entry shows its id alone.
  let startSong: Song?
  var position: Double = 0
}

// A queue observation: its C callback, and what it is subscribed to now or, when it was made while
// a new queue waited for its songs, that it waits for the next queue installed.
private final class QueueObservation {
  let context: FromC<UnsafeMutableRawPointer?>
  let change: FromC<sonovel_mk_change>
  var subscription: AnyCancellable?
  var waitsForNextQueue = false
  init(_ context: FromC<UnsafeMutableRawPointer?>, _ change: FromC<sonovel_mk_change>) {
    self.context = context
    self.change = change
  }
}

// The kinds of asynchronous player call: a start (play) is undone when it succeeds after its
// answer. A late skip is not: it starts nothing that was not playing, and the queue's observation
// tells the agent of the entry it moved to.
private enum CallKind {
  case start
  case other
}

@MainActor
private final class Shim {
  static let shared = Shim()

  // How long a player call may take before it answers with `lateCallText`. The call itself goes
  // on: the calls made after that wait for it, and should it start the player after all, the
  // start is undone (a pause), since the agent was told it failed.
  let callBound: Duration = .seconds(30)
  nonisolated static let lateCallText = "The music player did not answer in time."

  var songs = HandedOut()
  var stateObservations: [UInt64: AnyCancellable] = [:]
  var queueObservations: [UInt64: QueueObservation] = [:]
  var nextToken: UInt64 = 1
  var pendingQueue: PendingQueue?
  private var queueGeneration: UInt64 = 0
  // Why the queue the player holds could not be what the agent asked for (its start song could
  // not be found): every player call on it fails with this text.
  private var failedQueue: (generation: UInt64, text: String)?

  // The asynchronous player calls start at once, in the order the agent made them, and overlap
  // as they do on every backend; the synchronous ones (pause, stop, a seek, a queue whose songs
  // are at hand) act at once: a pause made while a start waits is carried out in between, and the
  // reads after it see it. A call made while a queue waits for its songs, or while a call already
  // answered as late still runs, starts after them (`barrier`).
  private var barrier: Task<Void, Never>?
  private var barrierGeneration: UInt64 = 0
  // Starts made so far: a late start is undone only if no start was made after it.
  private var startsMade: UInt64 = 0

  // Runs `body` once what the calls made now must wait for is done.
  private func afterBarrier(_ body: @escaping @MainActor () async -> Void) -> Task<Void, Never> {
    let before = barrier
    return Task { @MainActor in
      await before?.value
      await body()
    }
  }

  // Makes the calls made from now on wait for `work` too.
  private func addBarrier(_ work: Task<Void, Never>) {
    let before = barrier
    barrierGeneration += 1
    let generation = barrierGeneration
    barrier = Task { @MainActor in
      await before?.value
      await work.value
      if self.barrierGeneration == generation { self.barrier = nil }
    }
  }

  // Runs an asynchronous player call; answers once, with its outcome or, when the bound (counted
  // from the agent's call) passes first, with `lateCallText`.
  func playerCall(
    _ kind: CallKind, _ call: @escaping @MainActor @Sendable () async throws -> Void,
    answer: @escaping @MainActor ((any Error)?) -> Void
  ) {
    let bound = callBound
    let once = OneAnswer(answer)
    if kind == .start { startsMade += 1 }
    let thisStart = startsMade
    let work = afterBarrier {
      // Answered as failed before it could start: it never starts.
      guard !once.answered else { return }
      if let failed = self.failedQueue, failed.generation == self.queueGeneration {
        once.finish(QueueFailure(text: failed.text))
        return
      }
      do {
        try await call()
        if !once.answered {
          once.finish(nil)
        } else if kind == .start, self.startsMade == thisStart,
          player.state.playbackStatus == .playing
        {
          // A start the agent was told had failed: the player must not play on its own.
          player.pause()
        }
      } catch {
        once.finish(error)
      }
    }
    once.timer = Task { @MainActor in
      do { try await sleep(for: bound) } catch { return }
      once.finish(LateCall())
      // The call still runs: the calls made from now on are ordered after it.
      self.addBarrier(work)
    }
  }

  func handOut<S: Sequence>(_ found: S) where S.Element == Song {
    for song in found { songs.add(song) }
  }

  // Replaces the queue. With every song at hand the player is stopped and holds the new queue at
  // once; otherwise it is stopped at once and holds the new queue once the songs it let go are
  // looked up again, before any player call made after it starts.
  func replaceQueue(_ asked: [String], start: String) {
    // Ids never handed out are left out, as the header says.
    let ids = asked.filter { songs.wasHandedOut($0) }
    queueGeneration += 1
    failedQueue = nil
    pendingQueue = nil
    if ids.allSatisfy({ songs.find($0) != nil }) {
      install(ids.compactMap { songs.find($0) }, start: start)
      return
    }
    player.stop()
    let pending = PendingQueue(
      generation: queueGeneration, ids: ids, start: ids.contains(start) ? start : ids[0],
      startSong: songs.find(ids.contains(start) ? start : ids[0]))
    pendingQueue = pending
    let generation = pending.generation
    addBarrier(afterBarrier { await self.lookUpAndInstall(generation: generation) })
  }

  private func lookUpAndInstall(generation: UInt64) async {
    guard let asked = pendingQueue, asked.generation == generation else { return }
    var missing: [String] = []
    var seen: Set<String> = []
    for id in asked.ids where songs.find(id) == nil && seen.insert(id).inserted { missing.append(id) }
    var lookUpError: (any Error)?
    // The catalog answers up to 100 identifiers a request.
    for first in stride(from: 0, to: missing.count, by: 100) {
      let itemIds = missing[first..<min(first + 100, missing.count)].map { MusicItemID($0) }
      do {
        handOut(try await catalogSongs(itemIds))
      } catch {
        lookUpError = error
        break
      }
    }
    // A later queue replaced this one meanwhile.
    guard let pending = pendingQueue, pending.generation == generation else { return }
    let queued = pending.ids.compactMap { songs.find($0) }
    guard queued.contains(where: { $0.id.rawValue == pending.start }) else {
      // Never another song than the one asked for: the player holds nothing, and the start fails.
      pendingQueue = nil
      install([], start: "")
      failedQueue = (
        generation,
        lookUpError?.localizedDescription ?? "The song \(pending.start) could not be found again."
      )
      return
    }
    install(queued, start: pending.start)
    // A seek made meanwhile: MusicKit ignores a position set before the player is prepared, so the
    // queue is prepared first. Until then the reads answer from the pending queue (a later seek
    // or stop changes its position), and the calls made meanwhile wait.
    if pending.position != 0 {
      try? await AsyncPlayer().player.prepareToPlay()
      guard let prepared = pendingQueue, prepared.generation == generation else { return }
      if prepared.position != 0 { player.playbackTime = prepared.position }
    }
    pendingQueue = nil
  }

  private func install(_ queued: [Song], start: String) {
    player.stop()
    if let startSong = queued.first(where: { $0.id.rawValue == start }) {
      player.queue = ApplicationMusicPlayer.Queue(for: queued, startingAt: startSong)
    } else {
      player.queue = ApplicationMusicPlayer.Queue(for: queued)
    }
    songs.hold(queued)
    // Observations of the queues before stay with them, as MusicKit's would.
    for observation in queueObservations.values where observation.waitsForNextQueue {
      observation.waitsForNextQueue = false
      subscribe(observation)
    }
  }

  // The synchronous player calls: at once.
  func pause() { player.pause() }

  func stop() {
    player.stop()
    pendingQueue?.position = 0
  }

  func seek(to seconds: Double) {
    if pendingQueue != nil {
      pendingQueue?.position = seconds
    } else {
      player.playbackTime = seconds
    }
  }

  // Follows the queue the player holds now.
  func subscribe(_ observation: QueueObservation) {
    observation.subscription = changes(
      of: player.queue.objectWillChange, context: observation.context, change: observation.change
    ) { [weak observation] in observation != nil }
  }
}

// Songs of the catalog by identifier, in one request.
private func catalogSongs(_ ids: [MusicItemID]) async throws -> [Song] {
  let request = MusicCatalogResourceRequest<Song>(matching: \.id, memberOf: ids)
  let response = try await request.response()
  return Array(response.items)
}

// How the shim waits out the bound of a player call: Swift's clock, unless a test has handed it a
// sleep of its own virtual time (a function that calls `wake(context)` once `nanoseconds` have
// passed).
public typealias TestSleep = @convention(c) (
  UInt64, UnsafeMutableRawPointer?, @convention(c) (UnsafeMutableRawPointer?) -> Void
) -> Void

// Set once by a test before the shim is used; read on the main actor.
private final class TestSleepBox: @unchecked Sendable {
  private let lock = NSLock()
  private var sleep: TestSleep?
  var value: TestSleep? {
    get { lock.lock(); defer { lock.unlock() }; return sleep }
    set { lock.lock(); sleep = newValue; lock.unlock() }
  }
}
private let testSleep = TestSleepBox()

@_cdecl("sonovel_mk_testing_sleep_with")
public func sonovel_mk_testing_sleep_with(_ sleep: TestSleep?) {
  testSleep.value = sleep
}

private func sleep(for duration: Duration) async throws {
  guard let testSleep = testSleep.value else { return try await Task.sleep(for: duration) }
  let (seconds, attoseconds) = duration.components
  let nanoseconds = UInt64(seconds) * 1_000_000_000 + UInt64(attoseconds / 1_000_000_000)
  await withCheckedContinuation { (woken: CheckedContinuation<Void, Never>) in
    let context = Unmanaged.passRetained(Wake(woken)).toOpaque()
    testSleep(nanoseconds, context) { context in
      Unmanaged<Wake>.fromOpaque(context!).takeRetainedValue().continuation.resume()
    }
  }
}

private final class Wake {
  let continuation: CheckedContinuation<Void, Never>
  init(_ continuation: CheckedContinuation<Void, Never>) { self.continuation = continuation }
}

// The first of a call's outcome and its time-out: answered once, and the timer stopped.
@MainActor
private final class OneAnswer {
  private var answer: ((any Error)?) -> Void
  private(set) var answered = false
  var timer: Task<Void, Never>?

  init(_ answer: @escaping @MainActor ((any Error)?) -> Void) { self.answer = answer }

  func finish(_ error: (any Error)?) {
    guard !answered else { return }
    answered = true
    timer?.cancel()
    answer(error)
    answer = { _ in }
  }
}

private struct LateCall: LocalizedError {
  var errorDescription: String? { Shim.lateCallText }
}

private struct QueueFailure: LocalizedError {
  let text: String
  var errorDescription: String? { text }
}

// Runs `body` on the main actor: the C side calls only on the main thread.
private func onMain<T: Sendable>(_ body: @MainActor () -> T) -> T {
  MainActor.assumeIsolated(body)
}

// Calls `answer` with the error's description lent for the call.
private func lendError(_ error: any Error, to answer: (UnsafePointer<sonovel_mk_text>) -> Void) {
  let lent = Lent()
  var text = lent.text(error.localizedDescription)
  withExtendedLifetime(lent) {
    withUnsafePointer(to: &text) { answer($0) }
  }
}

@MainActor
private func answerSongs<S: Sequence>(
  _ found: S, _ context: FromC<UnsafeMutableRawPointer?>, _ done: FromC<sonovel_mk_songs_done>
) where S.Element == Song {
  let lent = Lent()
  let items = found.map { lent.song($0) }
  withExtendedLifetime(lent) {
    items.withUnsafeBufferPointer { buffer in
      done.value(context.value, buffer.baseAddress, buffer.count, nil)
    }
  }
}

@MainActor
private func answerDone(
  _ error: (any Error)?, _ context: FromC<UnsafeMutableRawPointer?>, _ done: FromC<sonovel_mk_done>
) {
  if let error {
    lendError(error) { done.value(context.value, $0) }
  } else {
    done.value(context.value, nil)
  }
}

// Runs a request for songs as a main-actor task and answers with its songs or its error.
private func requestSongs(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_songs_done,
  _ request: @escaping @Sendable () async throws -> [Song]
) {
  let context = FromC(context)
  let done = FromC(done)
  Task { @MainActor in
    do {
      let found = try await request()
      Shim.shared.handOut(found)
      answerSongs(found, context, done)
    } catch {
      lendError(error) { done.value(context.value, nil, 0, $0) }
    }
  }
}

// Runs an asynchronous player call and answers when it is done.
private func playerCall(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_done, _ kind: CallKind,
  _ call: @escaping @MainActor @Sendable () async throws -> Void
) {
  let context = FromC(context)
  let done = FromC(done)
  onMain {
    Shim.shared.playerCall(kind, call) { error in answerDone(error, context, done) }
  }
}

// MARK: - Account

@_cdecl("sonovel_mk_authorization_status")
public func sonovel_mk_authorization_status() -> Int32 {
  onMain { authorizationValue(MusicAuthorization.currentStatus) }
}

@_cdecl("sonovel_mk_request_authorization")
public func sonovel_mk_request_authorization(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_status_done
) {
  let context = FromC(context)
  let done = FromC(done)
  Task { @MainActor in
    let status = await MusicAuthorization.request()
    done.value(context.value, authorizationValue(status))
  }
}

@_cdecl("sonovel_mk_current_subscription")
public func sonovel_mk_current_subscription(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_subscription_done
) {
  let context = FromC(context)
  let done = FromC(done)
  Task { @MainActor in
    do {
      let subscription = try await MusicSubscription.current
      done.value(context.value, subscription.canPlayCatalogContent, nil)
    } catch {
      lendError(error) { done.value(context.value, false, $0) }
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
  requestSongs(context, done) { try await catalogSongs(itemIds) }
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
  let context = FromC(context)
  let done = FromC(done)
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
      response.data.withUnsafeBytes { (bytes: UnsafeRawBufferPointer) in
        let body = bytes.baseAddress?.assumingMemoryBound(to: UInt8.self)
        done.value(context.value, body, bytes.count, nil)
      }
    } catch {
      lendError(error) { done.value(context.value, nil, 0, $0) }
    }
  }
}

// MARK: - Player

@_cdecl("sonovel_mk_playback_status")
public func sonovel_mk_playback_status() -> Int32 {
  onMain {
    // A queue waiting for its songs leaves the player stopped.
    if Shim.shared.pendingQueue != nil { return Int32(SONOVEL_MK_PLAYBACK_STOPPED) }
    return playbackValue(player.state.playbackStatus)
  }
}

@_cdecl("sonovel_mk_playback_time")
public func sonovel_mk_playback_time() -> Double {
  onMain {
    if let pending = Shim.shared.pendingQueue { return pending.position }
    return player.playbackTime
  }
}

@_cdecl("sonovel_mk_set_playback_time")
public func sonovel_mk_set_playback_time(_ seconds: Double) {
  onMain {
    Shim.shared.seek(to: seconds)
  }
}

@_cdecl("sonovel_mk_set_queue")
public func sonovel_mk_set_queue(
  _ ids: UnsafePointer<sonovel_mk_text>?, _ count: Int, _ startId: sonovel_mk_text
) {
  let queued = copyTexts(ids, count)
  let start = copyText(startId)
  onMain { Shim.shared.replaceQueue(queued, start: start) }
}

// The kind of a queue item that is not a song, for the agent's messages.
private func kind(of item: MusicPlayer.Queue.Entry.Item) -> String {
  Mirror(reflecting: item).children.first?.label ?? "\(item)"
}

@_cdecl("sonovel_mk_current_entry")
public func sonovel_mk_current_entry(
  _ context: UnsafeMutableRawPointer?, _ visit: sonovel_mk_entry_visitor
) {
  let call = FromC((context, visit))
  onMain {
    let (context, visit) = call.value
    let shim = Shim.shared
    let lent = Lent()
    let none = sonovel_mk_text(data: nil, size: 0)
    var song: Song?
    var otherKind: String?
    var hasEntry = false
    var pendingId: String?
    if let pending = shim.pendingQueue {
      // The queue waiting for its songs stands at its start song.
      song = pending.startSong
      pendingId = song == nil ? pending.start : nil
      hasEntry = true
    } else if let entry = player.queue.currentEntry {
      hasEntry = true
      if let item = entry.item {
        switch item {
        case .song(let found): song = found
        default: otherKind = kind(of: item)
        }
      } else if let transient = entry.transientItem {
        // Right after a queue is set, the entry may not be resolved yet.
        if let found = transient as? Song {
          song = found
        } else {
          otherKind = String(describing: type(of: transient))
        }
      }
    }
    withExtendedLifetime(lent) {
      if !hasEntry {
        visit(context, Int32(SONOVEL_MK_ENTRY_NONE), nil, none)
      } else if let pendingId {
        // A song let go and being looked up again: its id is all the shim knows yet.
        var lentSong = sonovel_mk_song()
        lentSong.id = lent.text(pendingId)
        lentSong.title = lent.text("")
        lentSong.artist_name = lent.text("")
        withUnsafePointer(to: &lentSong) {
          visit(context, Int32(SONOVEL_MK_ENTRY_SONG), $0, none)
        }
      } else if let song {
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
}

@_cdecl("sonovel_mk_prepare_to_play")
public func sonovel_mk_prepare_to_play(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_done
) {
  playerCall(context, done, .other) { try await AsyncPlayer().player.prepareToPlay() }
}

@_cdecl("sonovel_mk_play")
public func sonovel_mk_play(_ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_done) {
  playerCall(context, done, .start) { try await AsyncPlayer().player.play() }
}

@_cdecl("sonovel_mk_skip_to_next_entry")
public func sonovel_mk_skip_to_next_entry(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_done
) {
  playerCall(context, done, .other) { try await AsyncPlayer().player.skipToNextEntry() }
}

@_cdecl("sonovel_mk_skip_to_previous_entry")
public func sonovel_mk_skip_to_previous_entry(
  _ context: UnsafeMutableRawPointer?, _ done: sonovel_mk_done
) {
  playerCall(context, done, .other) { try await AsyncPlayer().player.skipToPreviousEntry() }
}

@_cdecl("sonovel_mk_pause")
public func sonovel_mk_pause() {
  onMain { Shim.shared.pause() }
}

@_cdecl("sonovel_mk_stop")
public func sonovel_mk_stop() {
  onMain { Shim.shared.stop() }
}

// MARK: - Observations

// Subscribes to `publisher`: objectWillChange fires before the change, on a thread Apple does not
// document, so the change callback runs on a later turn of the main queue, when the new value can
// be read, and only while `alive` says the observation stands.
@MainActor
private func changes<P: Publisher>(
  of publisher: P, context: FromC<UnsafeMutableRawPointer?>, change: FromC<sonovel_mk_change>,
  alive: @escaping @MainActor () -> Bool
) -> AnyCancellable where P.Failure == Never {
  let stillAlive = FromC(alive)
  let receive: @Sendable (P.Output) -> Void = { _ in
    DispatchQueue.main.async {
      MainActor.assumeIsolated {
        if stillAlive.value() { change.value(context.value) }
      }
    }
  }
  return publisher.sink(receiveValue: receive)
}

@_cdecl("sonovel_mk_observe_state")
public func sonovel_mk_observe_state(
  _ context: UnsafeMutableRawPointer?, _ change: sonovel_mk_change
) -> UInt64 {
  let context = FromC(context)
  let change = FromC(change)
  return onMain {
    let shim = Shim.shared
    let token = shim.nextToken
    shim.nextToken += 1
    shim.stateObservations[token] = changes(
      of: player.state.objectWillChange, context: context, change: change
    ) { Shim.shared.stateObservations[token] != nil }
    return token
  }
}

@_cdecl("sonovel_mk_observe_queue")
public func sonovel_mk_observe_queue(
  _ context: UnsafeMutableRawPointer?, _ change: sonovel_mk_change
) -> UInt64 {
  let context = FromC(context)
  let change = FromC(change)
  return onMain {
    let shim = Shim.shared
    let token = shim.nextToken
    shim.nextToken += 1
    let observation = QueueObservation(context, change)
    shim.queueObservations[token] = observation
    // A queue still waiting for its songs is the one observed: its installation subscribes.
    if shim.pendingQueue == nil {
      shim.subscribe(observation)
    } else {
      observation.waitsForNextQueue = true
    }
    return token
  }
}

@_cdecl("sonovel_mk_unobserve")
public func sonovel_mk_unobserve(_ token: UInt64) {
  onMain {
    let shim = Shim.shared
    shim.stateObservations.removeValue(forKey: token)?.cancel()
    shim.queueObservations.removeValue(forKey: token)?.subscription?.cancel()
  }
}
