// A stand-in of Apple's MusicKit for Linux: authorization and subscription, answered by the
// simulator's account. Each declaration as Apple's reference declares it (paths under
// developer.apple.com/documentation/).

// musickit/musicauthorization
@available(macOS 12.0, *)
public struct MusicAuthorization {
  // musickit/musicauthorization/status-swift.enum
  public enum Status: String, Equatable, Hashable, Sendable {
    case notDetermined
    case denied
    case restricted
    case authorized

    init(simulated value: Int32) {
      switch value {
      case 1: self = .denied
      case 2: self = .restricted
      case 3: self = .authorized
      default: self = .notDetermined
      }
    }
  }

  // musickit/musicauthorization/currentstatus
  public static var currentStatus: MusicAuthorization.Status {
    onMainThread { Status(simulated: Simulator.authorizationStatus()) }
  }

  // musickit/musicauthorization/request(): asks the user if they have not been asked yet.
  public static func request() async -> MusicAuthorization.Status {
    let value: Int32 = (try? await simulated { Simulator.requestAuthorization($0) }) ?? 0
    return Status(simulated: value)
  }
}

// musickit/musicsubscription
@available(macOS 12.0, *)
public struct MusicSubscription: Equatable, Hashable, Sendable {
  // musickit/musicsubscription/canplaycatalogcontent
  public let canPlayCatalogContent: Bool

  // musickit/musicsubscription/current
  public static var current: MusicSubscription {
    get async throws {
      let canPlay: Bool = try await simulated { Simulator.currentSubscription($0) }
      return MusicSubscription(canPlayCatalogContent: canPlay)
    }
  }
}
