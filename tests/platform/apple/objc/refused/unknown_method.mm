// expect: 'MPNowPlayingInfoCenter' declares the selector 'setPlaybackRate:'
// A method MediaPlayer does not have (the rate is a key of the entry) is refused: the stand-ins
// declare nothing beyond Apple's reference.
#import <MediaPlayer/MediaPlayer.h>

void playAtNormalRate() {
  [MPNowPlayingInfoCenter.defaultCenter setPlaybackRate:1.0];
}
