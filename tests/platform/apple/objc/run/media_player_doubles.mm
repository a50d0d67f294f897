// Built without ARC for GCC's runtime (see check_objc.sh), whose ABI lets a class have no
// instance variables beyond those its @interface declares: the doubles keep their state in
// tables by object, and keep every object they are given (a test process is short).
#import "media_player_doubles.h"

#include <Block.h>

#include <map>
#include <utility>
#include <vector>

namespace {

template <typename State>
State& stateOf(id object) {
  static std::map<const void*, State> states;
  return states[(const void*)object];
}

struct NowPlayingState {
  NSDictionary* info = nil;
  MPNowPlayingPlaybackState playbackState = MPNowPlayingPlaybackStateUnknown;
};

struct ArtworkState {
  CGSize bounds = {0, 0};
  NSImage* (^handler)(CGSize) = nil;
};

struct CommandState {
  BOOL enabled = NO;
  // Token and handler, in the order they were added.
  std::vector<std::pair<id, MPRemoteCommandHandlerStatus (^)(MPRemoteCommandEvent*)>> targets;
};

struct PositionEventState {
  NSTimeInterval positionTime = 0;
};

struct CommandCentreState {
  MPRemoteCommand* toggle = nil;
  MPRemoteCommand* play = nil;
  MPRemoteCommand* pause = nil;
  MPRemoteCommand* next = nil;
  MPRemoteCommand* previous = nil;
  MPChangePlaybackPositionCommand* position = nil;
};

CGImageRef lastCGImage = nullptr;

}  // namespace

// --- Now Playing -----------------------------------------------------------------------------

NSString* const MPMediaItemPropertyTitle = @"title";
NSString* const MPMediaItemPropertyArtist = @"artist";
NSString* const MPMediaItemPropertyPlaybackDuration = @"playbackDuration";
NSString* const MPMediaItemPropertyArtwork = @"artwork";
NSString* const MPNowPlayingInfoPropertyElapsedPlaybackTime =
    @"MPNowPlayingInfoPropertyElapsedPlaybackTime";
NSString* const MPNowPlayingInfoPropertyPlaybackRate = @"MPNowPlayingInfoPropertyPlaybackRate";
NSString* const MPNowPlayingInfoPropertyMediaType = @"MPNowPlayingInfoPropertyMediaType";

@implementation MPNowPlayingInfoCenter
+ (MPNowPlayingInfoCenter*)defaultCenter {
  static MPNowPlayingInfoCenter* centre = nil;
  if (centre == nil) centre = [MPNowPlayingInfoCenter new];
  return centre;
}
- (NSDictionary<NSString*, id>*)nowPlayingInfo {
  return stateOf<NowPlayingState>(self).info;
}
- (void)setNowPlayingInfo:(NSDictionary<NSString*, id>*)info {
  stateOf<NowPlayingState>(self).info = [info copy];
}
- (MPNowPlayingPlaybackState)playbackState {
  return stateOf<NowPlayingState>(self).playbackState;
}
- (void)setPlaybackState:(MPNowPlayingPlaybackState)state {
  stateOf<NowPlayingState>(self).playbackState = state;
}
@end

@implementation MPMediaItemArtwork
- (instancetype)initWithBoundsSize:(CGSize)boundsSize
                    requestHandler:(NSImage* (^)(CGSize size))requestHandler {
  if ((self = [super init])) {
    ArtworkState& state = stateOf<ArtworkState>(self);
    state.bounds = boundsSize;
    state.handler = Block_copy(requestHandler);
  }
  return self;
}
- (CGSize)sonovelBoundsSize {
  return stateOf<ArtworkState>(self).bounds;
}
- (NSImage*)sonovelImageAtSize:(CGSize)size {
  return stateOf<ArtworkState>(self).handler(size);
}
@end

CGSize CGSizeMake(CGFloat width, CGFloat height) {
  return NSMakeSize(width, height);
}

CGImageRef sonovelLastCGImage(void) {
  return lastCGImage;
}

@implementation NSImage (SonovelAppleStandIn)
- (instancetype)initWithCGImage:(CGImageRef)cgImage size:(NSSize)size {
  lastCGImage = cgImage;
  return [self initWithSize:size];
}
@end

// --- Remote commands -------------------------------------------------------------------------

@implementation MPRemoteCommandEvent
@end

@implementation MPChangePlaybackPositionCommandEvent
- (instancetype)initWithPositionTime:(NSTimeInterval)positionTime {
  if ((self = [super init])) stateOf<PositionEventState>(self).positionTime = positionTime;
  return self;
}
- (NSTimeInterval)positionTime {
  return stateOf<PositionEventState>(self).positionTime;
}
@end

@implementation MPRemoteCommand
- (BOOL)isEnabled {
  return stateOf<CommandState>(self).enabled;
}
- (void)setEnabled:(BOOL)enabled {
  stateOf<CommandState>(self).enabled = enabled;
}
- (id)addTargetWithHandler:(MPRemoteCommandHandlerStatus (^)(MPRemoteCommandEvent* event))handler {
  id token = [NSObject new];
  stateOf<CommandState>(self).targets.emplace_back(token, Block_copy(handler));
  return token;
}
- (void)removeTarget:(id)target {
  auto& targets = stateOf<CommandState>(self).targets;
  if (target == nil) {
    targets.clear();
    return;
  }
  for (auto it = targets.begin(); it != targets.end(); ++it) {
    if (it->first == target) {
      targets.erase(it);
      return;
    }
  }
}
- (NSUInteger)targetCount {
  return stateOf<CommandState>(self).targets.size();
}
- (MPRemoteCommandHandlerStatus)sonovelSend:(MPRemoteCommandEvent*)event {
  MPRemoteCommandHandlerStatus status = MPRemoteCommandHandlerStatusCommandFailed;
  const auto targets = stateOf<CommandState>(self).targets;
  for (const auto& [token, handler] : targets) status = handler(event);
  return status;
}
@end

@implementation MPChangePlaybackPositionCommand
@end

@implementation MPRemoteCommandCenter
+ (MPRemoteCommandCenter*)sharedCommandCenter {
  static MPRemoteCommandCenter* centre = nil;
  if (centre == nil) {
    centre = [MPRemoteCommandCenter new];
    [centre sonovelMakeCommands];
  }
  return centre;
}
+ (void)sonovelReplaceCommands {
  [[self sharedCommandCenter] sonovelMakeCommands];
}
// The objects given before stay alive: a test can still look at them.
- (void)sonovelMakeCommands {
  CommandCentreState& state = stateOf<CommandCentreState>(self);
  state.toggle = [MPRemoteCommand new];
  state.play = [MPRemoteCommand new];
  state.pause = [MPRemoteCommand new];
  state.next = [MPRemoteCommand new];
  state.previous = [MPRemoteCommand new];
  state.position = [MPChangePlaybackPositionCommand new];
}
- (MPRemoteCommand*)togglePlayPauseCommand {
  return stateOf<CommandCentreState>(self).toggle;
}
- (MPRemoteCommand*)playCommand {
  return stateOf<CommandCentreState>(self).play;
}
- (MPRemoteCommand*)pauseCommand {
  return stateOf<CommandCentreState>(self).pause;
}
- (MPRemoteCommand*)nextTrackCommand {
  return stateOf<CommandCentreState>(self).next;
}
- (MPRemoteCommand*)previousTrackCommand {
  return stateOf<CommandCentreState>(self).previous;
}
- (MPChangePlaybackPositionCommand*)changePlaybackPositionCommand {
  return stateOf<CommandCentreState>(self).position;
}
@end
