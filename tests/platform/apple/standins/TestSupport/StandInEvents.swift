// What a test makes the MusicKit stand-in do that the simulator cannot ask of it.
import Combine
import MusicKit

// The player's state announces a change from the calling thread, as MusicKit may do from a thread
// Apple does not name.
@_cdecl("sonovel_test_state_will_change")
public func sonovel_test_state_will_change() {
  ApplicationMusicPlayer.shared.state.objectWillChange.send()
}

// Reads the player's status inside each objectWillChange of its state, as a subscriber of
// Combine would: MusicKit sends before the change, so what such a read finds is the value before.
nonisolated(unsafe) private var statusesAtWillChange: [Int32] = []
nonisolated(unsafe) private var statusRecorder: AnyCancellable?

@_cdecl("sonovel_test_record_status_at_will_change")
public func sonovel_test_record_status_at_will_change() {
  statusesAtWillChange = []
  let state = ApplicationMusicPlayer.shared.state
  statusRecorder = state.objectWillChange.sink { _ in
    let value: Int32
    switch state.playbackStatus {
    case .playing: value = 1
    case .paused: value = 2
    case .stopped: value = 0
    default: value = 100
    }
    statusesAtWillChange.append(value)
  }
}

@_cdecl("sonovel_test_statuses_at_will_change")
public func sonovel_test_statuses_at_will_change(
  _ statuses: UnsafeMutablePointer<Int32>, _ capacity: Int
) -> Int {
  for (index, status) in statusesAtWillChange.prefix(capacity).enumerated() {
    statuses[index] = status
  }
  return statusesAtWillChange.count
}

// Whether the player's current entry is transient (its item still to resolve).
@_cdecl("sonovel_test_current_entry_is_transient")
public func sonovel_test_current_entry_is_transient() -> Bool {
  MainActor.assumeIsolated { ApplicationMusicPlayer.shared.queue.currentEntry?.isTransient ?? false }
}
