// A stand-in of Apple's MusicKit for Linux: the player, its state and its queue, played by the
// simulator's player. Each declaration as Apple's reference declares it (paths under
// developer.apple.com/documentation/). Apple documents no actor isolation for the player; neither
// does the stand-in, whose synchronous members must be used on the main thread (the simulator's).
import Combine
import Foundation

// musickit/musicplayer
@available(macOS 12.0, *)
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
  public func pause() { onMainThread { Simulator.pause() } }

  // musickit/musicplayer/stop()
  public func stop() { onMainThread { Simulator.stop() } }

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
    // The simulator tells of a change after it; MusicKit before it. Neither says on which thread.
    public let objectWillChange = ObservableObjectPublisher()
    private var followed: UInt64?

    init() { follow() }

    // Observes the simulator that stands behind the stand-in now.
    func follow() {
      guard followed != Simulator.generation else { return }
      followed = Simulator.generation
      _ = onMainThread {
        Simulator.observe(state: true) { [objectWillChange] in objectWillChange.send() }
      }
    }

    // musickit/musicplayer/state-swift.class/playbackstatus
    public var playbackStatus: MusicPlayer.PlaybackStatus {
      onMainThread {
        switch Simulator.playbackStatus() {
        case 1: return .playing
        case 2: return .paused
        case 3: return .interrupted
        case 4: return .seekingForward
        case 5: return .seekingBackward
        default: return .stopped
        }
      }
    }
  }

  // musickit/musicplayer/queue
  public class Queue: ObservableObject {
    public let objectWillChange = ObservableObjectPublisher()
    let ids: [String]
    let startId: String
    private var token: UInt64 = 0
    private var generation: UInt64 = 0

    // musickit/musicplayer/queue/init(for:startingat:)
    public required init<S, PlayableMusicItemType>(
      for playableItems: S, startingAt startPlayableItem: S.Element? = nil
    ) where S: Sequence, PlayableMusicItemType: PlayableMusicItem, PlayableMusicItemType == S.Element {
      ids = playableItems.map { $0.id.rawValue }
      startId = startPlayableItem?.id.rawValue ?? ""
    }

    deinit { if token != 0 && generation == Simulator.generation { Simulator.unobserve(token) } }

    // Becomes the queue the simulated player holds.
    func install() {
      Simulator.setQueue(ids, start: startId)
      generation = Simulator.generation
      token = Simulator.observe(state: false) { [objectWillChange] in objectWillChange.send() }
    }

    // musickit/musicplayer/queue/currententry
    public var currentEntry: MusicPlayer.Queue.Entry? {
      get { onMainThread { token == 0 ? nil : Simulator.currentEntry() } }
      set { fatalError("The MusicKit stand-in does not simulate setting the current entry.") }
    }

    // musickit/musicplayer/queue/entry
    public struct Entry {
      // musickit/musicplayer/queue/entry/item-swift.property
      public let item: MusicPlayer.Queue.Entry.Item?
      // musickit/musicplayer/queue/entry/transientitem: the simulator resolves entries at once.
      public var transientItem: (any PlayableMusicItem)? { nil }

      init(item: MusicPlayer.Queue.Entry.Item?) { self.item = item }

      // musickit/musicplayer/queue/entry/item-swift.enum
      public enum Item: Equatable, Hashable, Sendable {
        case song(Song)
        case musicVideo(MusicVideo)
      }
    }
  }
}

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
      }
    }
  }

  // musickit/applicationmusicplayer/queue-swift.class
  public class Queue: MusicPlayer.Queue {}
}

// A new simulator: the player follows it (tests make one per case, in one process).
@_cdecl("sonovel_standin_simulator_replaced")
public func sonovel_standin_simulator_replaced() {
  Simulator.replaced()
  let player = ApplicationMusicPlayer.shared
  player.state.follow()
  player.queue = ApplicationMusicPlayer.Queue(for: [Song]())
}
