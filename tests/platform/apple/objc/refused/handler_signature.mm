// expect: cannot initialize a parameter of type 'MPRemoteCommandHandlerStatus (^
// A remote-command handler must answer with a status: MediaPlayer's block types are checked.
#import <MediaPlayer/MediaPlayer.h>

id registerPlay() {
  return [MPRemoteCommandCenter.sharedCommandCenter.playCommand
      addTargetWithHandler:^(MPRemoteCommandEvent*){
      }];
}
