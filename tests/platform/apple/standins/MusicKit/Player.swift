// A stand-in of Apple's MusicKit for Linux: the player, its state and its queue, played by the
// simulator's player. Each declaration as Apple's reference declares it (paths under
// developer.apple.com/documentation/). Apple documents no actor isolation for the player; neither
// does the stand-in, whose synchronous members must be used on the main thread (the simulator's).
// Built with SONOVEL_STANDIN_PLAYER_MAIN_ACTOR or SONOVEL_STANDIN_PLAYER_SENDABLE, the player is
// isolated to the main actor or Sendable instead: what an SDK might declare, and the shim must
// build against without a warning (player_variants_check.py).
import Combine
import Foundation
import Observation

// musickit/musicplayer
#if SONOVEL_STANDIN_PLAYER_MAIN_ACTOR
  @MainActor
#endif
@available(macOS 14.0, *)
public class MusicPlayer {
  // musickit/musicplayer/state-swift.property
  final public let state: MusicPlayer.State

  init() { state = State() }

  // musickit/musicplayer/playbacktime
  public var playbackTime: TimeInterval {
    get { onMainThread { Simulator.playbackTime() } }
    set { onMainThread { Simulator.setPlaybackTime(newValue) } }
  }

  // musickit/musicplayer/preparetoplay()
  public func prepareToPlay() async throws {
    try await simulated { Simulator.prepareToPlay($0) } as Void
  }

  // musickit/musicplayer/play()
  public func play() async throws {
    try await simulated { Simulator.play($0) } as Void
  }

  // musickit/musicplayer/pause()
  public func pause() {
    onMainThread {
      Simulator.pause()
      state.refresh()
    }
  }

  // musickit/musicplayer/stop()
  public func stop() {
    onMainThread {
      Simulator.stop()
      state.refresh()
    }
  }

  // musickit/musicplayer/skiptonextentry()
  public func skipToNextEntry() async throws {
    try await simulated { Simulator.skipToNextEntry($0) } as Void
  }

  // musickit/musicplayer/skiptopreviousentry()
  public func skipToPreviousEntry() async throws {
    try await simulated { Simulator.skipToPreviousEntry($0) } as Void
  }

  // musickit/musicplayer/playbackstatus
  public enum PlaybackStatus: Equatable, Hashable, Sendable {
    case stopped
    case playing
    case paused
    case interrupted
    case seekingBackward
    case seekingForward
  }

  // musickit/musicplayer/state-swift.class
  public class State: ObservableObject {
    // combine/observableobject: objectWillChange "emits before the object has changed". The
    // simulator tells of a change after it; the stand-in shows the simulator's status only after
    // it has sent objectWillChange, so a read made while the notification is delivered sees the
    // value before the change, as with MusicKit. Neither says on which thread it is sent.
    public let objectWillChange = ObservableObjectPublisher()
    private var followed: UInt64?
    private var shown: MusicPlayer.PlaybackStatus = .stopped
    private var announcing = false

    init() { follow() }

    // Observes the simulator that stands behind the stand-in now.
    func follow() {
      guard followed != Simulator.generation else { return }
      followed = Simulator.generation
      _ = onMainThread {
        shown = State.simulatedStatus()
        // Announced on a later turn: no call of the simulator from inside its callback.
        return Simulator.observe(state: true) { [weak self] in
          DispatchQueue.main.async { self?.refresh() }
        }
      }
    }

    // Shows the simulator's status, announcing a change before it shows it.
    func refresh() {
      guard !announcing else { return }
      let now = State.simulatedStatus()
      guard now != shown else { return }
      announcing = true
      objectWillChange.send()
      announcing = false
      shown = now
    }

    private static func simulatedStatus() -> MusicPlayer.PlaybackStatus {
      switch Simulator.playbackStatus() {
      case 1: return .playing
      case 2: return .paused
      case 3: return .interrupted
      case 4: return .seekingForward
      case 5: return .seekingBackward
      default: return .stopped
      }
    }

    // musickit/musicplayer/state-swift.class/playbackstatus: the status as it stands (a read
    // announces a change not announced yet), but while a change is announced, the one before it.
    public var playbackStatus: MusicPlayer.PlaybackStatus {
      onMainThread {
        refresh()
        return shown
      }
    }
  }

  // musickit/musicplayer/queue
  public class Queue: ObservableObject, Observable, Hashable, ExpressibleByArrayLiteral {
    public let objectWillChange = ObservableObjectPublisher()
    let ids: [String]
    let startId: String
    private var token: UInt64 = 0
    private var generation: UInt64 = 0
    // Right after the queue is set its current entry is transient (its item still to resolve)
    // until the next turn of the main queue: MusicKit documents such entries
    // (musickit/musicplayer/queue/entry/transientitem) without saying for how long.
    private var resolved = false

    // musickit/musicplayer/queue/init(for:startingat:)
    public required init<S, PlayableMusicItemType>(
      for playableItems: S, startingAt startPlayableItem: S.Element? = nil
    ) where S: Sequence, PlayableMusicItemType: PlayableMusicItem, PlayableMusicItemType == S.Element {
      ids = playableItems.map { $0.id.rawValue }
      startId = startPlayableItem?.id.rawValue ?? ""
    }

    // musickit/musicplayer/queue/init(arrayliteral:)
    public required init(arrayLiteral elements: any PlayableMusicItem...) {
      ids = elements.map { $0.id.rawValue }
      startId = ""
    }

    deinit { if token != 0 && generation == Simulator.generation { Simulator.unobserve(token) } }

    // Becomes the queue the simulated player holds.
    func install() {
      Simulator.setQueue(ids, start: startId)
      generation = Simulator.generation
      token = Simulator.observe(state: false) { [objectWillChange] in objectWillChange.send() }
      resolved = false
      DispatchQueue.main.async { [weak self] in self?.resolved = true }
    }

    // musickit/musicplayer/queue/currententry
    public var currentEntry: MusicPlayer.Queue.Entry? {
      get {
        onMainThread {
          guard token != 0, let entry = Simulator.currentEntry() else { return nil }
          if !resolved, case .song(let song) = entry.item { return Entry(transient: song) }
          return entry
        }
      }
      set { fatalError("The MusicKit stand-in does not simulate setting the current entry.") }
    }

    public static func == (lhs: MusicPlayer.Queue, rhs: MusicPlayer.Queue) -> Bool { lhs === rhs }
    public func hash(into hasher: inout Hasher) { hasher.combine(ObjectIdentifier(self)) }

    // musickit/musicplayer/queue/entry
    public struct Entry {
      private let resolvedItem: MusicPlayer.Queue.Entry.Item?
      private let transient: (any PlayableMusicItem)?

      // musickit/musicplayer/queue/entry/item-swift.property
      public var item: MusicPlayer.Queue.Entry.Item? { resolvedItem }
      // musickit/musicplayer/queue/entry/transientitem
      public var transientItem: (any PlayableMusicItem)? { transient }
      // musickit/musicplayer/queue/entry/istransient
      public var isTransient: Bool { transient != nil }

      init(item: MusicPlayer.Queue.Entry.Item?) {
        resolvedItem = item
        transient = nil
      }

      init(transient: any PlayableMusicItem) {
        resolvedItem = nil
        self.transient = transient
      }

      // musickit/musicplayer/queue/entry/item-swift.enum
      public enum Item: Equatable, Hashable, Sendable {
        case song(Song)
        case musicVideo(MusicVideo)
      }
    }
  }
}

#if SONOVEL_STANDIN_PLAYER_SENDABLE
  extension MusicPlayer: @unchecked Sendable {}
#endif

// musickit/applicationmusicplayer
@available(macOS 14.0, *)
public class ApplicationMusicPlayer: MusicPlayer {
  // musickit/applicationmusicplayer/shared
  public static let shared = ApplicationMusicPlayer()

  private var current = ApplicationMusicPlayer.Queue(for: [Song]())

  // musickit/applicationmusicplayer/queue-swift.property
  public var queue: ApplicationMusicPlayer.Queue {
    get { current }
    set {
      onMainThread {
        current = newValue
        newValue.install()
        state.refresh()
      }
    }
  }

  // musickit/applicationmusicplayer/queue-swift.class
  public class Queue: MusicPlayer.Queue {}
}

// A new simulator: the player follows it (tests make one per case, in one process). Called on
// the main thread.
@_cdecl("sonovel_standin_simulator_replaced")
public func sonovel_standin_simulator_replaced() {
  Simulator.replaced()
  MainActor.assumeIsolated {
    let player = ApplicationMusicPlayer.shared
    player.state.follow()
    player.queue = ApplicationMusicPlayer.Queue(for: [Song]())
  }
}

