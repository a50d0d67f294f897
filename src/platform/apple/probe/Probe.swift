// sonovel-macos-probe: one JSON line per fact of docs/macos.md's checklist that no Apple page
// settles, {"item": "<checklist item>", "key": "<fact>", "value": <JSON>}, one group of facts
// after the other. Built, signed and carrying the property list as the agent is (docs/macos.md,
// "The first Mac", says how to run it and what each answer changes). The player, catalog, history
// and web API are reached through the agent's own bridge (sonovel_musickit.h, the Swift shim) where
// the bridge offers the call; MusicKit directly only for what the bridge does not expose (queue
// objects, transient entries, HTTP statuses, request limits). Now Playing, remote commands and
// ImageIO go through the agent's MediaPlayerCentre and AppKitImageDecoder (probe_media.mm).
//
// Flags: --unattended (no authorization prompt, nothing that needs an Apple ID or a person: what
// the macOS workflow runs), --interactive (media keys, Control Center, an app switch; 60 s),
// --sleep (a 60 s timer across a system sleep), --offline (run with the network off), --slow
// (with 100 % packet loss), --offmain (player calls from outside the main actor; last, it may
// crash). Without flags: everything but those five. A fact a run cannot give (its group left out,
// or nothing to measure it on) is still written, as a text "not measured: <why>".
import Combine
import Dispatch
import Foundation
import MusicKit
import SonovelMusicKitBridge
import SonovelProbeMedia

#if canImport(FoundationNetworking)
  import FoundationNetworking
#endif
#if canImport(Darwin)
  import Darwin
#elseif canImport(Glibc)
  import Glibc
#endif

// MARK: - Output

enum Value: Sendable {
  case text(String)
  case number(Double)
  case integer(Int)
  case flag(Bool)
  case none
  case json(String)

  var encoded: String {
    switch self {
    case .text(let text): return quoted(text)
    case .number(let number): return number.isFinite ? String(number) : quoted(String(number))
    case .integer(let integer): return String(integer)
    case .flag(let flag): return flag ? "true" : "false"
    case .none: return "null"
    case .json(let text): return text
    }
  }
}

func quoted(_ text: String) -> String {
  guard let data = try? JSONEncoder().encode(text) else { return "\"\"" }
  return String(decoding: data, as: UTF8.self)
}

final class Output: @unchecked Sendable {
  private let lock = NSLock()

  func line(_ item: String, _ key: String, _ value: String) {
    lock.lock()
    defer { lock.unlock() }
    let text = "{\"item\":\(quoted(item)),\"key\":\(quoted(key)),\"value\":\(value)}\n"
    FileHandle.standardOutput.write(Data(text.utf8))
  }
}

let output = Output()

func emit(_ item: String, _ key: String, _ value: Value) {
  output.line(item, key, value.encoded)
}

// A fact this run cannot give, written with the reason rather than left out.
func notMeasured(_ item: String, _ key: String, _ why: String) {
  emit(item, key, .text("not measured: " + why))
}

func notMeasured(_ keys: [(item: String, key: String)], _ why: String) {
  for (item, key) in keys { notMeasured(item, key, why) }
}

// Whether the caller runs on the main queue. On a Mac that is the main thread; on Linux, once the
// main thread parks in dispatchMain(), a thread of libdispatch's pool serves the main queue, so
// the queue is asked.
final class MainQueueMark: @unchecked Sendable {
  let key = DispatchSpecificKey<Bool>()
  func set() { DispatchQueue.main.setSpecific(key: key, value: true) }
}
let mainQueueMark = MainQueueMark()

func onMainQueue() -> Bool {
  #if canImport(Darwin)
    return Thread.isMainThread
  #else
    return DispatchQueue.getSpecific(key: mainQueueMark.key) == true
  #endif
}

// Milliseconds of the uptime clock, as probe_media.mm stamps its lines.
func uptimeMs() -> Double { Double(DispatchTime.now().uptimeNanoseconds) / 1_000_000 }

// What probe_media.mm reports through.
let mediaEmit: sonovel_probe_emit = { item, key, value in
  guard let item, let key, let value else { return }
  output.line(String(cString: item), String(cString: key), String(cString: value))
}

// Milliseconds since `start` on the uptime clock dispatch timers count.
func milliseconds(since start: DispatchTime) -> Double {
  Double(DispatchTime.now().uptimeNanoseconds - start.uptimeNanoseconds) / 1_000_000
}

func percentile(_ values: [Double], _ fraction: Double) -> Double {
  guard !values.isEmpty else { return .nan }
  let sorted = values.sorted()
  return sorted[min(sorted.count - 1, Int(Double(sorted.count - 1) * fraction))]
}

func spread(_ item: String, _ key: String, _ values: [Double]) {
  emit(item, key + ".p50", .number(percentile(values, 0.5)))
  emit(item, key + ".p99", .number(percentile(values, 0.99)))
  emit(item, key + ".max", .number(values.max() ?? .nan))
}

struct Flags: Sendable {
  var unattended = false
  var interactive = false
  var sleep = false
  var offline = false
  var slow = false
  var offmain = false

  init(_ arguments: [String]) {
    unattended = arguments.contains("--unattended")
    interactive = arguments.contains("--interactive")
    sleep = arguments.contains("--sleep")
    offline = arguments.contains("--offline")
    slow = arguments.contains("--slow")
    offmain = arguments.contains("--offmain")
  }
}

// MARK: - The agent's bridge

final class Done: @unchecked Sendable {
  let continuation: CheckedContinuation<String?, Never>
  init(_ continuation: CheckedContinuation<String?, Never>) { self.continuation = continuation }
}

struct FoundSong: Sendable {
  let id: String
  let duration: Double?
  let playParameters: String?
}

final class SongsDone: @unchecked Sendable {
  let continuation: CheckedContinuation<Result<[FoundSong], ProbeError>, Never>
  init(_ continuation: CheckedContinuation<Result<[FoundSong], ProbeError>, Never>) {
    self.continuation = continuation
  }
}

struct ProbeError: Error, Sendable {
  let text: String
}

func copy(_ text: sonovel_mk_text) -> String {
  guard let data = text.data, text.size > 0 else { return "" }
  return String(decoding: UnsafeRawBufferPointer(start: data, count: text.size), as: UTF8.self)
}

func optionalCopy(_ text: sonovel_mk_text) -> String? { text.data == nil ? nil : copy(text) }

// Calls `body` with the texts lent as the bridge takes them.
func withTexts<R>(_ values: [String], _ body: (UnsafePointer<sonovel_mk_text>?, Int) -> R) -> R {
  let buffers = values.map { value -> UnsafeMutableBufferPointer<CChar> in
    let bytes = Array(value.utf8)
    let buffer = UnsafeMutableBufferPointer<CChar>.allocate(capacity: max(bytes.count, 1))
    for (index, byte) in bytes.enumerated() { buffer[index] = CChar(bitPattern: byte) }
    return buffer
  }
  defer { buffers.forEach { $0.deallocate() } }
  let texts = zip(buffers, values).map { buffer, value in
    sonovel_mk_text(data: UnsafePointer(buffer.baseAddress), size: value.utf8.count)
  }
  return texts.withUnsafeBufferPointer { body($0.baseAddress, $0.count) }
}

// An asynchronous player call of the bridge; nil when it succeeded, else the error text.
@MainActor
func bridged(_ call: (UnsafeMutableRawPointer, sonovel_mk_done) -> Void) async -> String? {
  await withCheckedContinuation { (continuation: CheckedContinuation<String?, Never>) in
    let context = Unmanaged.passRetained(Done(continuation)).toOpaque()
    call(context) { context, error in
      let done = Unmanaged<Done>.fromOpaque(context!).takeRetainedValue()
      done.continuation.resume(returning: error.map { copy($0.pointee) })
    }
  }
}

let songsAnswer: sonovel_mk_songs_done = { context, songs, count, error in
  let done = Unmanaged<SongsDone>.fromOpaque(context!).takeRetainedValue()
  if let error {
    done.continuation.resume(returning: .failure(ProbeError(text: copy(error.pointee))))
    return
  }
  let found = (0..<count).map { index -> FoundSong in
    let song = songs![index]
    return FoundSong(
      id: copy(song.id), duration: song.has_duration ? song.duration : nil,
      playParameters: optionalCopy(song.play_parameters))
  }
  done.continuation.resume(returning: .success(found))
}

@MainActor
func bridgedSongs(
  _ call: (UnsafeMutableRawPointer) -> Void
) async -> Result<[FoundSong], ProbeError> {
  await withCheckedContinuation { continuation in
    call(Unmanaged.passRetained(SongsDone(continuation)).toOpaque())
  }
}

@MainActor
func catalog(_ ids: [String]) async -> Result<[FoundSong], ProbeError> {
  await bridgedSongs { context in
    withTexts(ids) { texts, count in sonovel_mk_catalog_songs(texts, count, context, songsAnswer) }
  }
}

@MainActor
func setQueue(_ ids: [String], start: String) {
  withTexts(ids) { texts, count in
    withTexts([start]) { startText, _ in sonovel_mk_set_queue(texts, count, startText!.pointee) }
  }
}

@MainActor
func prepareToPlay() async -> String? { await bridged { sonovel_mk_prepare_to_play($0, $1) } }
@MainActor
func play() async -> String? { await bridged { sonovel_mk_play($0, $1) } }
@MainActor
func skipToNext() async -> String? { await bridged { sonovel_mk_skip_to_next_entry($0, $1) } }

// The player's current entry as MusicKit holds it: its song's id, "transient", "other" or "none".
@MainActor
func currentEntryText() -> String {
  guard let entry = ApplicationMusicPlayer.shared.queue.currentEntry else { return "none" }
  if entry.isTransient { return "transient" }
  if case .song(let song)? = entry.item { return song.id.rawValue }
  return "other"
}

// Waits on the main actor without holding it.
func pause(milliseconds: Double) async {
  try? await Task.sleep(nanoseconds: UInt64(max(0, milliseconds) * 1_000_000))
}

// Milliseconds until the position first advances after a start, polled every millisecond.
@MainActor
func untilAdvancing(from start: DispatchTime, limit: Double = 10_000) async -> Double? {
  let first = sonovel_mk_playback_time()
  while milliseconds(since: start) < limit {
    let now = sonovel_mk_playback_time()
    if now.isFinite && now > (first.isFinite ? first : 0) { return milliseconds(since: start) }
    await pause(milliseconds: 1)
  }
  return nil
}

// MARK: - The probe, one group after the other

@MainActor
final class Probe {
  let flags: Flags
  var catalogIds: [String] = []
  var subscriptions: [AnyCancellable] = []

  init(_ flags: Flags) { self.flags = flags }

  func run() async {
    identity()
    await account()
    await webApi()
    await history()
    if flags.unattended {
      notMeasured(Probe.playerKeys, "--unattended leaves the player out")
    } else {
      await player()
    }
    // ImageIO on a worker thread, as the agent decodes artwork; the sizes in points on this one.
    await Task.detached { sonovel_probe_images(mediaEmit) }.value
    sonovel_probe_image_points(mediaEmit)
    await timers()
    typealias Group = (on: Bool, flag: String, keys: [(item: String, key: String)],
                       run: () async -> Void)
    let groups: [Group] = [
      (flags.sleep, "--sleep", [("10c", "sleep.timer60s.firedAfter")], sleepAcross),
      (flags.offline, "--offline", [("7a", "offline.webApi"), ("7a", "offline.catalog")], offline),
      (flags.slow, "--slow", [("13c", "slow.prepareToPlay")], slow),
      (flags.offmain, "--offmain", Probe.offMainKeys, offMain),
    ]
    for group in groups {
      if group.on { await group.run() } else { notMeasured(group.keys, "needs " + group.flag) }
    }
    emit("-", "done", .flag(true))
  }

  // What the player group writes, each key or the stem of its keys; all of them "not measured"
  // when the group cannot run.
  static let playerKeys: [(item: String, key: String)] = [
    ("5a", "queue.sameObjectAfterSet"), ("5b", "oldQueue.firedAfterReplacement"),
    ("5c", "entry.rightAfterSet"), ("5c", "entry.resolvedAfterMs"), ("5c", "entry.afterPrepare"),
    ("5d", "duplicateStart.currentIndex"),
    ("13a", "state.objectWillChange.fires"), ("13a", "queue.objectWillChange.fires"),
    ("13c", "prepareToPlay.ms"), ("13c", "play.ms"), ("-", "start.firstAdvanceMs"),
    ("2b", "playbackTime.readMicroseconds"), ("-", "playbackTime.stepMs"),
    ("-", "pause.statusAtOnce"), ("-", "seek.positionAtOnce"),
    ("4a", "nowPlayingInfo.beforeOurs"), ("12", "commandCentre.sameObjects"),
    ("4a", "ourTitleStillThere"), ("11d", "artwork.inEntry"), ("11d", "artwork.requests"),
    ("8", "remote.presses"),
    ("-", "mediaType.audio"), ("-", "mediaType.video"),
    ("4b", "interactive.statusChanges"), ("O1", "statusAfterAppSwitch"),
    ("-", "skipToNextEntry.ms"), ("7a", "skipNext.atLastEntry"), ("7a", "play.emptyQueue"),
  ]

  // 1. Identity: the bundle the property list gives, and which run this is.
  func identity() {
    emit("3a", "bundleIdentifier", Bundle.main.bundleIdentifier.map { .text($0) } ?? .none)
    emit("3c", "parentPid", .integer(Int(getppid())))
    // The prompt shows this text, the agent's own: it tells the agent's prompt from the host's,
    // which carries the same name.
    let usage = Bundle.main.object(forInfoDictionaryKey: "NSAppleMusicUsageDescription") as? String
    emit("3c", "usageDescription", usage.map { .text($0) } ?? .none)
    emit("-", "executable", .text(CommandLine.arguments[0]))
    emit("-", "os", .text(ProcessInfo.processInfo.operatingSystemVersionString))
  }

  // 2. Authorization and subscription.
  func account() async {
    emit("3b", "authorization.before", .integer(Int(sonovel_mk_authorization_status())))
    if !flags.unattended {
      let start = DispatchTime.now()
      let status = await withCheckedContinuation { (continuation: CheckedContinuation<Int32, Never>) in
        final class Status: @unchecked Sendable {
          let continuation: CheckedContinuation<Int32, Never>
          init(_ continuation: CheckedContinuation<Int32, Never>) { self.continuation = continuation }
        }
        sonovel_mk_request_authorization(Unmanaged.passRetained(Status(continuation)).toOpaque()) {
          context, status in
          Unmanaged<Status>.fromOpaque(context!).takeRetainedValue().continuation.resume(
            returning: status)
        }
      }
      emit("3b", "authorization.after", .integer(Int(status)))
      emit("3b", "authorization.ms", .number(milliseconds(since: start)))
    } else {
      notMeasured([("3b", "authorization.after"), ("3b", "authorization.ms")],
                  "--unattended asks no one")
    }
    do {
      let subscription = try await MusicSubscription.current
      emit("3b", "subscription.canPlayCatalogContent", .flag(subscription.canPlayCatalogContent))
    } catch {
      describe("3b", "subscription", error)
    }
  }

  func describe(_ item: String, _ key: String, _ error: any Error) {
    emit(item, key + ".localizedDescription", .text(error.localizedDescription))
    emit(item, key + ".type", .text(String(reflecting: type(of: error))))
    if let apiError = error as? MusicDataRequest.Error {
      emit(item, key + ".status", .integer(apiError.status))
      emit(item, key + ".code", .integer(apiError.code))
      emit(item, key + ".title", .text(apiError.title))
      emit(item, key + ".detailText", .text(apiError.detailText))
    }
  }

  // An Apple Music API request: its HTTP status, or the error's description.
  func request(_ item: String, _ key: String, _ path: String, timeout: Double = 60) async {
    guard let url = URL(string: "https://api.music.apple.com" + path) else { return }
    let start = DispatchTime.now()
    let urlRequest = URLRequest(
      url: url, cachePolicy: .reloadIgnoringLocalCacheData, timeoutInterval: timeout)
    do {
      let response = try await MusicDataRequest(urlRequest: urlRequest).response()
      emit(item, key + ".http", .integer(response.urlResponse.statusCode))
    } catch {
      describe(item, key, error)
    }
    emit(item, key + ".ms", .number(milliseconds(since: start)))
  }

  // 3. The web API: a developer token alone, a user token, an unknown path, a 1 ms time-out.
  func webApi() async {
    await request("3a", "developerTokenOnly", "/v1/catalog/us/charts?types=songs&limit=1")
    await request("3b", "userToken", "/v1/me/storefront")
    await request("7a", "notFound", "/v1/me/no-such-path")
    await request("7b", "timeout.0.001s", "/v1/me/history/heavy-rotation?limit=10", timeout: 0.001)
  }

  // 4. History and library: limits, play-parameter keys, durations, catalog sizes.
  func history() async {
    for limit in [10, 30, 31, 50, 100] {
      let found = await bridgedSongs { context in
        sonovel_mk_recently_played_songs(Int64(limit), context, songsAnswer)
      }
      report("9a", "recentlyPlayed.limit\(limit)", found)
      if limit == 10 {
        if case .success(let songs) = found, let first = songs.first {
          emit("6a", "recentlyPlayed.playParameters",
               first.playParameters.map { .json($0) } ?? .none)
          catalogIds = songs.map(\.id)
        } else {
          notMeasured("6a", "recentlyPlayed.playParameters", "no recently played songs")
        }
      }
    }
    let library = await bridgedSongs { context in
      sonovel_mk_library_songs_by_play_count(20, context, songsAnswer)
    }
    report("9b", "library.playCounts.first20", library)
    describeSongs("library", library)
    do {
      var everything = MusicLibraryRequest<Song>()
      everything.limit = 0
      let response = try await everything.response()
      emit("9b", "library.limit0.count", .integer(response.items.count))
    } catch {
      describe("9b", "library.limit0", error)
    }
    guard !catalogIds.isEmpty else {
      describeSongs("catalog", .success([]))
      notMeasured([("9c", "catalog.ids100"), ("9c", "catalog.ids300"), ("9c", "catalog.ids301")],
                  "no recently played songs to look up")
      return
    }
    describeSongs("catalog", await catalog(catalogIds))
    for size in [100, 300, 301] {
      let ids = (0..<size).map { catalogIds[$0 % catalogIds.count] + ($0 < catalogIds.count ? "" : "0\($0)") }
      report("9c", "catalog.ids\(size)", await catalog(ids))
    }
  }

  // 6a, 6b: the play parameters and the duration of the first three songs, under their ids.
  func describeSongs(_ source: String, _ found: Result<[FoundSong], ProbeError>) {
    guard case .success(let songs) = found, !songs.isEmpty else {
      notMeasured([("6a", "\(source).none.playParameters"), ("6b", "\(source).none.duration")],
                  "no \(source) songs")
      return
    }
    for song in songs.prefix(3) {
      emit("6a", "\(source).\(song.id).playParameters",
           song.playParameters.map { .json($0) } ?? .none)
      emit("6b", "\(source).\(song.id).duration", song.duration.map { .number($0) } ?? .none)
    }
  }

  func report(_ item: String, _ key: String, _ found: Result<[FoundSong], ProbeError>) {
    switch found {
    case .success(let songs): emit(item, key + ".count", .integer(songs.count))
    case .failure(let error): emit(item, key + ".error", .text(error.text))
    }
  }

  // 5. The player: queue objects, transient entries, start timing, reads, notifications.
  func player() async {
    // Up to three of the recently played songs the catalog finds (library-only ones it does not).
    let found = catalogIds.isEmpty ? .success([]) : await catalog(catalogIds)
    guard case .success(let songs) = found, !songs.isEmpty else {
      let why = "the catalog found none of the recently played songs"
      emit("5", "player.skipped", .text(why))
      notMeasured(Probe.playerKeys, why)
      return
    }
    let ids = Array(songs.map(\.id).prefix(3))
    let musicPlayer = ApplicationMusicPlayer.shared
    let watch = Watch()

    // The state's objectWillChange; while a person presses keys (--interactive), each status
    // change with its time.
    follow(musicPlayer.state.objectWillChange, "state.objectWillChange", state: true, watch,
           read: { "\(sonovel_mk_playback_status())" }) { nextTurn in
      guard watch.interactive else { return }
      watch.statusChanges += 1
      emit("4b", "interactive.statusChange", .text("uptimeMs=\(uptimeMs()) status=\(nextTurn)"))
    }

    // Queue identity and the old queue's notifications.
    let before = musicPlayer.queue
    setQueue(ids, start: ids[0])
    let after = musicPlayer.queue
    emit("5a", "queue.sameObjectAfterSet", .flag(before === after))
    let oldCounter = OldQueueFires()
    subscriptions.append(before.objectWillChange.sink { _ in oldCounter.add() })
    if let entry = after.currentEntry {
      emit("5c", "entry.rightAfterSet", .text(entry.isTransient ? "transient" : "resolved"))
      let start = DispatchTime.now()
      while musicPlayer.queue.currentEntry?.isTransient == true && milliseconds(since: start) < 5_000 {
        await pause(milliseconds: 1)
      }
      emit("5c", "entry.resolvedAfterMs", .number(milliseconds(since: start)))
    } else {
      emit("5c", "entry.rightAfterSet", .none)
      notMeasured("5c", "entry.resolvedAfterMs", "no current entry right after the queue was set")
    }

    // 20 starts: prepare, the play call, and the first advance of the position.
    var prepares: [Double] = []
    var plays: [Double] = []
    var starts: [Double] = []
    for round in 0..<20 {
      setQueue(ids, start: ids[round % ids.count])
      var start = DispatchTime.now()
      if let error = await prepareToPlay() {
        emit("13c", "prepareToPlay.error", .text(error))
        break
      }
      prepares.append(milliseconds(since: start))
      // The queue the player holds now, not the one read before this round's queue was set.
      if round == 0 { emit("5c", "entry.afterPrepare", .text(currentEntryText())) }
      start = DispatchTime.now()
      if let error = await play() {
        emit("13c", "play.error", .text(error))
        break
      }
      plays.append(milliseconds(since: start))
      if let advancing = await untilAdvancing(from: start) { starts.append(advancing) }
    }
    if prepares.isEmpty { notMeasured("5c", "entry.afterPrepare", "no prepare succeeded") }
    spread("13c", "prepareToPlay.ms", prepares)
    spread("13c", "play.ms", plays)
    spread("-", "start.firstAdvanceMs", starts)
    emit("5b", "oldQueue.firedAfterReplacement", .integer(oldCounter.count))

    // One playbackTime read, 2,000 times while playing; and the steps its value takes.
    var reads: [Double] = []
    var steps: [Double] = []
    var last = sonovel_mk_playback_time()
    for _ in 0..<2_000 {
      let start = DispatchTime.now()
      let now = sonovel_mk_playback_time()
      reads.append(milliseconds(since: start) * 1000)
      if now != last && now.isFinite && last.isFinite { steps.append((now - last) * 1000) }
      last = now
      await pause(milliseconds: 0.5)
    }
    spread("2b", "playbackTime.readMicroseconds", reads)
    emit("-", "playbackTime.stepMs.min", .number(steps.min() ?? .nan))
    emit("-", "playbackTime.stepMs.p50", .number(percentile(steps, 0.5)))

    // Synchronous pause and seek, read back at once.
    sonovel_mk_pause()
    emit("-", "pause.statusAtOnce", .integer(Int(sonovel_mk_playback_status())))
    sonovel_mk_set_playback_time(30)
    emit("-", "seek.positionAtOnce", .number(sonovel_mk_playback_time()))
    _ = await play()

    // Now Playing while MusicKit plays: whose entry, artwork requests, remote commands; with
    // --interactive a minute for media keys, Control Center and a switch to another app (O1).
    // The probe's remote-command targets act on nothing: a status change after a key press is
    // the player acting on the key itself.
    sonovel_probe_now_playing(mediaEmit)
    if flags.interactive {
      emit("4b", "interactive", .text(
        "for 60 s: press play/pause once and wait 5 s; then next, previous; "
          + "open Control Center, scrub, switch apps"))
      watch.interactive = true
      await pause(milliseconds: 60_000)
      watch.interactive = false
      emit("4b", "interactive.statusChanges", .integer(watch.statusChanges))
      emit("O1", "statusAfterAppSwitch", .integer(Int(sonovel_mk_playback_status())))
    } else {
      await pause(milliseconds: 3_000)
      notMeasured([("4b", "interactive.statusChanges"), ("O1", "statusAfterAppSwitch")],
                  "needs --interactive")
    }
    sonovel_probe_now_playing_end(mediaEmit)

    // The queue's objectWillChange while the skips move its entry.
    follow(musicPlayer.queue.objectWillChange, "queue.objectWillChange", state: false, watch,
           read: { currentEntryText() })

    // How long a skip takes; a skip past the last entry; a play of an empty queue.
    var skips: [Double] = []
    for _ in 0..<2 {
      let start = DispatchTime.now()
      if let error = await skipToNext() { emit("7a", "skipNext.error", .text(error)) }
      skips.append(milliseconds(since: start))
    }
    spread("-", "skipToNextEntry.ms", skips)
    emit("7a", "skipNext.atLastEntry", await skipToNext().map { .text($0) } ?? .none)
    await duplicateStart(ids)
    setQueue([], start: "")
    emit("7a", "play.emptyQueue", await play().map { .text($0) } ?? .none)
    sonovel_mk_stop()
    emit("13a", "state.objectWillChange.fires", .integer(watch.stateFires))
    emit("13a", "queue.objectWillChange.fires", .integer(watch.queueFires))
  }

  // An objectWillChange: its thread, and what `read` gives then and on the next main-queue turn
  // (which `then` is given too). The first 20 of each kind are written.
  func follow<P: Publisher>(
    _ publisher: P, _ name: String, state: Bool, _ watch: Watch,
    read: @escaping @MainActor @Sendable () -> String,
    then: @escaping @MainActor @Sendable (String) -> Void = { _ in }
  ) where P.Failure == Never {
    subscriptions.append(
      publisher.sink { _ in
        let onMain = onMainQueue()
        guard watch.fire(state: state) else { return }
        emit("13a", name + ".main", .flag(onMain))
        guard onMain else { return }
        MainActor.assumeIsolated {
          let atWill = read()
          DispatchQueue.main.async {
            MainActor.assumeIsolated {
              let nextTurn = read()
              emit("13b", name, .text("atWill=\(atWill) nextTurn=\(nextTurn)"))
              then(nextTurn)
            }
          }
        }
      })
  }

  // 5d: which of two equal entries Queue(for:startingAt:) makes current, the first (0) or the
  // later one (2): from the first, one skip reaches the other song; from the later one, a skip
  // finds no next entry.
  func duplicateStart(_ ids: [String]) async {
    guard ids.count >= 2 else {
      notMeasured("5d", "duplicateStart.currentIndex", "needs two different songs")
      return
    }
    setQueue([ids[0], ids[1], ids[0]], start: ids[0])
    if let error = await prepareToPlay() {
      notMeasured("5d", "duplicateStart.currentIndex", "prepareToPlay failed: " + error)
      return
    }
    let skipError = await skipToNext()
    let now = currentEntryText()
    if skipError != nil {
      emit("5d", "duplicateStart.currentIndex", .integer(2))
    } else if now == ids[1] {
      emit("5d", "duplicateStart.currentIndex", .integer(0))
    } else {
      emit("5d", "duplicateStart.currentIndex",
           .text("unclear: after one skip the entry is \(now)"))
    }
    sonovel_mk_stop()
  }

  // 10b, 10d: 1,000 strict 2 ms timers on the main queue, then a burst of work.
  func timers() async {
    var early = 0
    var late: [Double] = []
    for _ in 0..<1_000 {
      let start = DispatchTime.now()
      let deadline = start + .milliseconds(2)
      await withCheckedContinuation { (continuation: CheckedContinuation<Void, Never>) in
        let timer = DispatchSource.makeTimerSource(flags: .strict, queue: .main)
        timer.schedule(deadline: deadline, leeway: .nanoseconds(0))
        timer.setEventHandler {
          timer.cancel()
          continuation.resume()
        }
        timer.resume()
      }
      let now = DispatchTime.now()
      if now < deadline { early += 1 }
      late.append(Double(now.uptimeNanoseconds - min(now.uptimeNanoseconds, deadline.uptimeNanoseconds)) / 1e6)
    }
    emit("10b", "timer2ms.early", .integer(early))
    spread("10b", "timer2ms.lateMs", late)

    // A 5 ms heartbeat on the main queue while 100,000 small jobs are queued there.
    let gaps = Gaps()
    let heartbeat = DispatchSource.makeTimerSource(flags: .strict, queue: .main)
    heartbeat.schedule(deadline: .now(), repeating: .milliseconds(5), leeway: .nanoseconds(0))
    heartbeat.setEventHandler { gaps.beat() }
    heartbeat.resume()
    for _ in 0..<100_000 { DispatchQueue.main.async { gaps.work() } }
    await pause(milliseconds: 2_000)
    heartbeat.cancel()
    emit("10d", "burst.maxMainQueueGapMs", .number(gaps.maxGap))
  }

  // 10c: a 60 s timer while the person puts the Mac to sleep.
  func sleepAcross() async {
    emit("10c", "sleep.start", .text("put the Mac to sleep now, for a minute or more, then wake it"))
    let uptime = DispatchTime.now()
    let wall = Date()
    await pause(milliseconds: 60_000)
    emit("10c", "sleep.timer60s.firedAfter", .text(
      "uptime=\(milliseconds(since: uptime) / 1000)s wall=\(Date().timeIntervalSince(wall))s"))
  }

  // 9: error texts with the network off.
  func offline() async {
    await request("7a", "offline.webApi", "/v1/me/storefront")
    report("7a", "offline.catalog", await catalog(["1440818839"]))
  }

  // 10: a prepare under 100 % loss, and how long it keeps waiting. The song is looked up first,
  // while the network still answers; then the person turns the loss on.
  func slow() async {
    let found = catalogIds.isEmpty ? .success([]) : await catalog(catalogIds)
    guard case .success(let songs) = found, let song = songs.first else {
      notMeasured("13c", "slow.prepareToPlay", "no catalog song to prepare")
      return
    }
    emit("13c", "slow.start", .text("turn on 100% loss now: the prepare starts in 20 s"))
    await pause(milliseconds: 20_000)
    setQueue([song.id], start: song.id)
    let start = DispatchTime.now()
    let box = AsyncPlayer()
    let watch = Task { @MainActor in
      for mark in [30.0, 60, 120, 300] {
        await pause(milliseconds: mark * 1000 - milliseconds(since: start))
        guard !Task.isCancelled else { return }
        emit("13c", "slow.prepareToPlay.stillWaitingAt\(Int(mark))", .flag(true))
      }
    }
    do {
      try await box.player.prepareToPlay()
      emit("13c", "slow.prepareToPlay.succeededAfterMs", .number(milliseconds(since: start)))
    } catch {
      emit("13c", "slow.prepareToPlay.failedAfterMs", .number(milliseconds(since: start)))
      describe("13c", "slow.prepareToPlay", error)
    }
    watch.cancel()
  }

  static let offMainCalls = [
    "state.playbackStatus", "playbackTime.get", "playbackTime.set", "pause", "stop", "queue.set",
  ]
  static let offMainKeys: [(item: String, key: String)] =
    [("2a", "offMain.prepareAndPlay")] + offMainCalls.map { ("2a", "offMain." + $0) }

  // 2a: the player used from outside the main actor. Its asynchronous methods run off the main
  // thread whoever calls them (SE-0338), as the shim's own calls do: a baseline. Then each
  // synchronous member, which the question is about, on a line of its own from a detached task,
  // announced before the call so that a crash shows which, the likeliest crash last. The calls
  // are written on the main actor and run elsewhere on purpose, whatever isolation the SDK
  // declares.
  func offMain() async {
    let box = AsyncPlayer()
    let outcome = await Task.detached { () -> String in
      do {
        try await box.player.prepareToPlay()
        try await box.player.play()
        return "ok"
      } catch {
        return error.localizedDescription
      }
    }.value
    emit("2a", "offMain.prepareAndPlay", .text(outcome))
    let calls: [@MainActor () -> String] = [
      { "\(ApplicationMusicPlayer.shared.state.playbackStatus)" },
      { "\(ApplicationMusicPlayer.shared.playbackTime)" },
      {
        ApplicationMusicPlayer.shared.playbackTime = 5
        return "set"
      },
      {
        ApplicationMusicPlayer.shared.pause()
        return "returned"
      },
      {
        ApplicationMusicPlayer.shared.stop()
        return "returned"
      },
      {
        ApplicationMusicPlayer.shared.queue = ApplicationMusicPlayer.Queue(for: [Song]())
        return "returned"
      },
    ]
    for (name, call) in zip(Probe.offMainCalls, calls) {
      emit("2a", "offMain.\(name).calling", .flag(true))
      let elsewhere = unsafeBitCast(call, to: (@Sendable () -> String).self)
      let result = await Task.detached { "\(elsewhere()) main=\(onMainQueue())" }.value
      emit("2a", "offMain.\(name)", .text(result))
    }
  }
}

// The player for calls that MusicKit declares nonisolated; made on purpose from where each
// measurement needs them.
struct AsyncPlayer: @unchecked Sendable {
  let player: ApplicationMusicPlayer
  @MainActor init() { player = ApplicationMusicPlayer.shared }
}

// What the player group's notifications count (the first 20 of each kind are written), and the
// status changes while a person presses keys (main queue only).
final class Watch: @unchecked Sendable {
  var interactive = false
  var statusChanges = 0
  private let lock = NSLock()
  private var fires = (state: 0, queue: 0)
  var stateFires: Int { counted().state }
  var queueFires: Int { counted().queue }

  // Counts a notification, on whatever thread it comes; true for the first 20 of its kind.
  func fire(state: Bool) -> Bool {
    lock.lock()
    defer { lock.unlock() }
    if state { fires.state += 1 } else { fires.queue += 1 }
    return (state ? fires.state : fires.queue) <= 20
  }

  private func counted() -> (state: Int, queue: Int) {
    lock.lock()
    defer { lock.unlock() }
    return fires
  }
}

final class OldQueueFires: @unchecked Sendable {
  private let lock = NSLock()
  private var fires = 0
  func add() {
    lock.lock()
    fires += 1
    lock.unlock()
  }
  var count: Int {
    lock.lock()
    defer { lock.unlock() }
    return fires
  }
}

// The largest gap between heartbeats while the burst runs (main queue only).
final class Gaps: @unchecked Sendable {
  private var last: DispatchTime?
  private(set) var maxGap = 0.0
  private var jobs = 0

  func beat() {
    let now = DispatchTime.now()
    if let last { maxGap = max(maxGap, Double(now.uptimeNanoseconds - last.uptimeNanoseconds) / 1e6) }
    last = now
  }

  func work() { jobs &+= 1 }
}

@main
enum ProbeMain {
  static func main() {
    let flags = Flags(CommandLine.arguments)
    let launched = DispatchTime.now()
    // A call that never answers (a prompt no one sees on a runner, a hung request) must not keep
    // the probe for ever: it ends itself after 10 minutes unattended, 30 otherwise.
    let limit = flags.unattended ? 600.0 : 1_800.0
    DispatchQueue.global().asyncAfter(deadline: .now() + limit) {
      emit("-", "watchdog.endedAfterSeconds", .number(limit))
      exit(4)
    }
    // 10e: the main queue is served by the run loop the agent runs, and that loop never returns.
    mainQueueMark.set()
    DispatchQueue.main.async {
      emit("10e", "mainQueue.servedByCFRunLoopRun.afterMs", .number(milliseconds(since: launched)))
      MainActor.assumeIsolated {
        let probe = Probe(flags)
        Task { @MainActor in
          await probe.run()
          exit(0)
        }
      }
    }
    #if canImport(Darwin)
      CFRunLoopRun()
      emit("10e", "CFRunLoopRun.returned", .flag(true))
      exit(3)
    #else
      dispatchMain()
    #endif
  }
}
