// What stands behind the MusicKit stand-in: the simulator, through the C functions of
// simulated_service.h (the tests' simulator-backed bridge under the prefix sonovel_sim_). Those
// functions are main-thread only and answer later on the main thread; MusicKit's asynchronous
// calls may come from any thread, so each one starts its simulator call on the main queue and
// waits for the answer.
import Dispatch
import Foundation
internal import SonovelSimulatedService

// A failure of the simulated service, described by the simulator's own text.
struct SimulatedError: LocalizedError, Sendable {
  let text: String
  var errorDescription: String? { text }
}

// A request the stand-in cannot answer from the simulator (a kind of item or a filter the shim
// does not use).
func notSimulated(_ what: String) -> SimulatedError {
  SimulatedError(text: "The MusicKit stand-in does not simulate \(what).")
}

func text(_ value: sonovel_mk_text) -> String {
  guard let data = value.data, value.size > 0 else { return "" }
  let bytes = UnsafeRawBufferPointer(start: UnsafeRawPointer(data), count: value.size)
  return String(decoding: bytes, as: UTF8.self)
}

func optionalText(_ value: sonovel_mk_text) -> String? {
  value.data == nil ? nil : text(value)
}

func errorText(_ error: UnsafePointer<sonovel_mk_text>?) -> SimulatedError? {
  guard let error else { return nil }
  return SimulatedError(text: text(error.pointee))
}

// Calls `body` with the texts of `values` lent as a C array.
func withTexts<R>(_ values: [String], _ body: (UnsafePointer<sonovel_mk_text>?, Int) -> R) -> R {
  var storage = values.map { Array($0.utf8) }
  var lent: [sonovel_mk_text] = []
  for index in storage.indices {
    storage[index].withUnsafeMutableBufferPointer { bytes in
      let base = UnsafeRawPointer(bytes.baseAddress).map { $0.assumingMemoryBound(to: CChar.self) }
      lent.append(sonovel_mk_text(data: base, size: bytes.count))
    }
  }
  return withExtendedLifetime(storage) { lent.withUnsafeBufferPointer { body($0.baseAddress, $0.count) } }
}

func withText<R>(_ value: String, _ body: (sonovel_mk_text) -> R) -> R {
  withTexts([value]) { texts, _ in body(texts!.pointee) }
}

func song(_ lent: sonovel_mk_song) -> Song {
  var parameters: PlayParameters?
  if let json = optionalText(lent.play_parameters),
    let fields = try? JSONDecoder().decode(JSONValue.self, from: Data(json.utf8))
  {
    parameters = PlayParameters(fields: fields)
  }
  return Song(
    id: MusicItemID(text(lent.id)), title: text(lent.title), artistName: text(lent.artist_name),
    duration: lent.has_duration ? lent.duration : nil,
    playCount: lent.has_play_count ? Int(lent.play_count) : nil, playParameters: parameters)
}

// One call waiting for its answer: the continuation, carried through the C context pointer.
final class Waiting<Value: Sendable>: @unchecked Sendable {
  let continuation: CheckedContinuation<Value, any Error>
  init(_ continuation: CheckedContinuation<Value, any Error>) { self.continuation = continuation }

  static func resume(_ context: UnsafeMutableRawPointer?, with result: Result<Value, any Error>) {
    Unmanaged<Waiting<Value>>.fromOpaque(context!).takeRetainedValue().continuation.resume(
      with: result)
  }
}

// Starts a simulator call on the main queue and waits for its callback.
func simulated<Value: Sendable>(
  _ start: @escaping @Sendable (UnsafeMutableRawPointer) -> Void
) async throws -> Value {
  try await withCheckedThrowingContinuation { (continuation: CheckedContinuation<Value, any Error>) in
    let context = UncheckedPointer(Unmanaged.passRetained(Waiting(continuation)).toOpaque())
    DispatchQueue.main.async { start(context.raw) }
  }
}

struct UncheckedPointer: @unchecked Sendable {
  let raw: UnsafeMutableRawPointer
  init(_ raw: UnsafeMutableRawPointer) { self.raw = raw }
}

// The answers of the simulator's callbacks.
let doneAnswer: sonovel_mk_done = { context, error in
  Waiting<Void>.resume(context, with: errorText(error).map { .failure($0) } ?? .success(()))
}

let songsAnswer: sonovel_mk_songs_done = { context, songs, count, error in
  if let failure = errorText(error) {
    Waiting<[Song]>.resume(context, with: .failure(failure))
    return
  }
  let found = (0..<count).map { song(songs![$0]) }
  Waiting<[Song]>.resume(context, with: .success(found))
}

let dataAnswer: sonovel_mk_data_done = { context, body, size, error in
  if let failure = errorText(error) {
    Waiting<Data>.resume(context, with: .failure(failure))
    return
  }
  let data = body.map { Data(bytes: $0, count: size) } ?? Data()
  Waiting<Data>.resume(context, with: .success(data))
}

let statusAnswer: sonovel_mk_status_done = { context, status in
  Waiting<Int32>.resume(context, with: .success(status))
}

let subscriptionAnswer: sonovel_mk_subscription_done = { context, canPlay, error in
  Waiting<Bool>.resume(context, with: errorText(error).map { .failure($0) } ?? .success(canPlay))
}

// The simulator is main-thread only; MusicKit's synchronous members are read on the main thread
// by the shim, and the stand-in insists on it rather than racing the simulator.
func onMainThread<T>(_ body: () -> T) -> T {
  dispatchPrecondition(condition: .onQueue(.main))
  return body()
}

// The simulator's functions, for the other files of the stand-in.
enum Simulator {
  static func authorizationStatus() -> Int32 { sonovel_sim_authorization_status() }
  static func requestAuthorization(_ context: UnsafeMutableRawPointer) {
    sonovel_sim_request_authorization(context, statusAnswer)
  }
  static func currentSubscription(_ context: UnsafeMutableRawPointer) {
    sonovel_sim_current_subscription(context, subscriptionAnswer)
  }
  static func catalogSongs(_ ids: [String], _ context: UnsafeMutableRawPointer) {
    withTexts(ids) { sonovel_sim_catalog_songs($0, $1, context, songsAnswer) }
  }
  static func recentlyPlayedSongs(_ limit: Int, _ context: UnsafeMutableRawPointer) {
    sonovel_sim_recently_played_songs(Int64(limit), context, songsAnswer)
  }
  static func librarySongsByPlayCount(_ limit: Int, _ context: UnsafeMutableRawPointer) {
    sonovel_sim_library_songs_by_play_count(Int64(limit), context, songsAnswer)
  }
  static func webApiData(
    path: String, query: String, timeout: Double, _ context: UnsafeMutableRawPointer
  ) {
    withText(path) { path in
      withText(query) { query in
        sonovel_sim_web_api_data(path, query, timeout, context, dataAnswer)
      }
    }
  }
  static func playbackStatus() -> Int32 { sonovel_sim_playback_status() }
  static func playbackTime() -> Double { sonovel_sim_playback_time() }
  // A position set before the queue is prepared is ignored, as MusicKit's player is reported to
  // ignore it (Apple's engineer in the developer forums: set playbackTime after prepareToPlay).
  static func setPlaybackTime(_ seconds: Double) {
    guard prepared else { return }
    sonovel_sim_set_playback_time(seconds)
  }
  static func setQueue(_ ids: [String], start: String) {
    prepared = false
    withTexts(ids) { texts, count in
      withText(start) { sonovel_sim_set_queue(texts, count, $0) }
    }
  }
  // Whether the queue the player holds has been prepared (by prepareToPlay, or by play, which
  // prepares first). Main thread only.
  nonisolated(unsafe) private(set) static var prepared = false
  // The current entry: nil without one; `.some(nil)` for an entry without an item.
  static func currentEntry() -> MusicPlayer.Queue.Entry? {
    final class Visit { var entry: MusicPlayer.Queue.Entry? }
    let visit = Visit()
    withExtendedLifetime(visit) {
      sonovel_sim_current_entry(Unmanaged.passUnretained(visit).toOpaque()) { context, kind, lent, other in
        let visit = Unmanaged<Visit>.fromOpaque(context!).takeUnretainedValue()
        switch kind {
        case Int32(SONOVEL_MK_ENTRY_SONG): visit.entry = .init(item: .song(song(lent!.pointee)))
        case Int32(SONOVEL_MK_ENTRY_OTHER):
          visit.entry = .init(
            item: .musicVideo(MusicVideo(id: MusicItemID(text(other)), playParameters: nil)))
        case Int32(SONOVEL_MK_ENTRY_NO_ITEM): visit.entry = .init(item: nil)
        default: visit.entry = nil
        }
      }
    }
    return visit.entry
  }
  static func prepareToPlay(_ context: UnsafeMutableRawPointer) {
    sonovel_sim_prepare_to_play(context, preparedAnswer)
  }
  static func play(_ context: UnsafeMutableRawPointer) { sonovel_sim_play(context, preparedAnswer) }
  private static let preparedAnswer: sonovel_mk_done = { context, error in
    if error == nil { Simulator.prepared = true }
    doneAnswer(context, error)
  }
  static func skipToNextEntry(_ context: UnsafeMutableRawPointer) {
    sonovel_sim_skip_to_next_entry(context, doneAnswer)
  }
  static func skipToPreviousEntry(_ context: UnsafeMutableRawPointer) {
    sonovel_sim_skip_to_previous_entry(context, doneAnswer)
  }
  static func pause() { sonovel_sim_pause() }
  static func stop() { sonovel_sim_stop() }

  // Calls `change` on every change the simulator reports; the token ends it.
  static func observe(state: Bool, _ change: @escaping () -> Void) -> UInt64 {
    final class Change { let call: () -> Void; init(_ call: @escaping () -> Void) { self.call = call } }
    let context = Unmanaged.passRetained(Change(change)).toOpaque()
    let fire: sonovel_mk_change = { Unmanaged<Change>.fromOpaque($0!).takeUnretainedValue().call() }
    let token = state ? sonovel_sim_observe_state(context, fire) : sonovel_sim_observe_queue(context, fire)
    observers[token] = context
    return token
  }
  static func unobserve(_ token: UInt64) {
    sonovel_sim_unobserve(token)
    if let context = observers.removeValue(forKey: token) {
      Unmanaged<AnyObject>.fromOpaque(context).release()
    }
  }
  nonisolated(unsafe) private static var observers: [UInt64: UnsafeMutableRawPointer] = [:]

  // Counts the simulators that stood behind the stand-in; tokens of an earlier one mean nothing.
  nonisolated(unsafe) private(set) static var generation: UInt64 = 0

  static func replaced() {
    generation += 1
    for context in observers.values { Unmanaged<AnyObject>.fromOpaque(context).release() }
    observers = [:]
  }
}
