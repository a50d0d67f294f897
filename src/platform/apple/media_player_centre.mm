#include "platform/apple/media_player_centre.hpp"

#import <AppKit/AppKit.h>
#import <CoreGraphics/CoreGraphics.h>
#import <MediaPlayer/MediaPlayer.h>

#include <cmath>
#include <string>

namespace sonovel::apple {
namespace {

NSString* string(const std::string& text) {
  // Any byte sequence the host sent; text that is not UTF-8 shows as nothing rather than failing.
  NSString* converted = [[NSString alloc] initWithBytes:text.data()
                                                 length:text.size()
                                               encoding:NSUTF8StringEncoding];
  return converted != nil ? converted : @"";
}

MPRemoteCommand* commandOf(RemoteCommand command) {
  MPRemoteCommandCenter* centre = MPRemoteCommandCenter.sharedCommandCenter;
  switch (command) {
    case RemoteCommand::togglePlayPause:
      return centre.togglePlayPauseCommand;
    case RemoteCommand::play:
      return centre.playCommand;
    case RemoteCommand::pause:
      return centre.pauseCommand;
    case RemoteCommand::nextTrack:
      return centre.nextTrackCommand;
    case RemoteCommand::previousTrack:
      return centre.previousTrackCommand;
    case RemoteCommand::changePlaybackPosition:
      return centre.changePlaybackPositionCommand;
  }
  return nil;
}

// The artwork's image at the size MediaPlayer asks for: an image of exactly that size, in points,
// drawn from the whole decoded bitmap (so it stays sharp on a display of several pixels per
// point). A size that is not a positive finite one gets the bitmap at its own pixel size.
NSImage* artworkImage(const std::shared_ptr<const void>& bitmap, CGSize requested) {
  CGImageRef image = static_cast<CGImageRef>(const_cast<void*>(bitmap.get()));
  const bool sized = std::isfinite(requested.width) && std::isfinite(requested.height) &&
                     requested.width > 0 && requested.height > 0;
  return [[NSImage alloc] initWithCGImage:image size:sized ? requested : NSZeroSize];
}

}  // namespace

struct MediaPlayerCentre::Objects {
  // One registration: the command it was added to and the token addTargetWithHandler: returned,
  // which removeTarget: must be given on that same command object.
  struct Registration {
    MPRemoteCommand* command = nil;
    id token = nil;
  };
  // The registrations, by the number of their handle.
  std::map<std::uint64_t, Registration> targets;
  std::uint64_t nextTarget = 1;
  // The artwork object of the artwork shown last, made once per artwork.
  std::shared_ptr<const Artwork> artwork;
  MPMediaItemArtwork* artworkObject = nil;
};

MediaPlayerCentre::MediaPlayerCentre() : objects_(std::make_shared<Objects>()) {}

MediaPlayerCentre::~MediaPlayerCentre() {
  // The command centre is the process's own and outlives this object: a handler left registered
  // would be called with nothing behind it.
  for (const auto& [target, registration] : objects_->targets) {
    [registration.command removeTarget:registration.token];
  }
  objects_->targets.clear();
}

std::optional<NowPlayingInfo> MediaPlayerCentre::nowPlayingInfo() const {
  // Another part of the process may have cleared the entry.
  if (MPNowPlayingInfoCenter.defaultCenter.nowPlayingInfo == nil) return std::nullopt;
  return info_;
}

void MediaPlayerCentre::setNowPlayingInfo(std::optional<NowPlayingInfo> info) {
  MPNowPlayingInfoCenter* centre = MPNowPlayingInfoCenter.defaultCenter;
  if (!info) {
    centre.nowPlayingInfo = nil;
    info_.reset();
    return;
  }
  NSMutableDictionary<NSString*, id>* entry = [NSMutableDictionary dictionary];
  // setObject:forKey: rather than subscripts: the tests also build this file for GCC's runtime,
  // whose clang mode reads a subscript of an object pointer as pointer arithmetic.
  [entry setObject:string(info->title) forKey:MPMediaItemPropertyTitle];
  [entry setObject:string(info->artist) forKey:MPMediaItemPropertyArtist];
  [entry setObject:@(info->playbackDuration) forKey:MPMediaItemPropertyPlaybackDuration];
  [entry setObject:@(info->elapsedPlaybackTime) forKey:MPNowPlayingInfoPropertyElapsedPlaybackTime];
  [entry setObject:@(info->playbackRate) forKey:MPNowPlayingInfoPropertyPlaybackRate];
  [entry setObject:@(info->mediaType) forKey:MPNowPlayingInfoPropertyMediaType];

  const std::shared_ptr<const Artwork>& artwork = info->artwork;
  if (artwork != objects_->artwork) {
    objects_->artwork = artwork;
    objects_->artworkObject = nil;
    if (artwork && artwork->image && artwork->image->platformImage) {
      // The decoded bitmap (a CGImageRef, see AppKitImageDecoder); the handler's copy of the
      // shared pointer keeps it alive for as long as MediaPlayer keeps the artwork. The handler
      // may run on any thread: it only reads the immutable bitmap.
      std::shared_ptr<const void> bitmap = artwork->image->platformImage;
      // MediaPlayer takes the bounds in points: the image's size at the resolution its file gives.
      const CGSize bounds = CGSizeMake(artwork->image->pointWidth(), artwork->image->pointHeight());
      objects_->artworkObject =
          [[MPMediaItemArtwork alloc] initWithBoundsSize:bounds
                                          requestHandler:^NSImage*(CGSize requested) {
                                            return artworkImage(bitmap, requested);
                                          }];
    }
  }
  if (objects_->artworkObject != nil) {
    [entry setObject:objects_->artworkObject forKey:MPMediaItemPropertyArtwork];
  }

  centre.nowPlayingInfo = entry;
  info_ = std::move(info);
}

void MediaPlayerCentre::setPlaybackState(PlaybackState state) {
  // The values are MediaPlayer's own: playing 1, paused 2, stopped 3.
  MPNowPlayingInfoCenter.defaultCenter.playbackState =
      static_cast<MPNowPlayingPlaybackState>(static_cast<int>(state));
}

void MediaPlayerCentre::setEnabled(RemoteCommand command, bool enabled) {
  commandOf(command).enabled = enabled ? YES : NO;
}

Subscription MediaPlayerCentre::addTarget(RemoteCommand command, RemoteCommandHandler handler) {
  auto shared = std::make_shared<RemoteCommandHandler>(std::move(handler));
  MPRemoteCommand* registrant = commandOf(command);
  id registration =
      [registrant addTargetWithHandler:^MPRemoteCommandHandlerStatus(MPRemoteCommandEvent* event) {
        RemoteCommandEvent passed;
        if ([event isKindOfClass:MPChangePlaybackPositionCommandEvent.class]) {
          passed.positionTime = ((MPChangePlaybackPositionCommandEvent*)event).positionTime;
        }
        return static_cast<MPRemoteCommandHandlerStatus>(static_cast<int>((*shared)(passed)));
      }];
  const std::uint64_t target = objects_->nextTarget++;
  objects_->targets[target] = {registrant, registration};
  return Subscription([objects = std::weak_ptr<Objects>(objects_), target] {
    std::shared_ptr<Objects> held = objects.lock();
    if (!held) return;
    auto found = held->targets.find(target);
    if (found == held->targets.end()) return;
    // From the command object the target was added to, whatever object the system's centre would
    // give for that command now.
    [found->second.command removeTarget:found->second.token];
    held->targets.erase(found);
  });
}

}  // namespace sonovel::apple
