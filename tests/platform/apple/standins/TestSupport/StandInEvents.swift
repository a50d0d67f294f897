// What a test makes the MusicKit stand-in do that the simulator cannot ask of it.
import Combine
import MusicKit

// The player's state announces a change from the calling thread, as MusicKit may do from a thread
// Apple does not name.
@_cdecl("sonovel_test_state_will_change")
public func sonovel_test_state_will_change() {
  ApplicationMusicPlayer.shared.state.objectWillChange.send()
}
