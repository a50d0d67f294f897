#include "platform/apple/media_player_centre.hpp"

#import <AppKit/AppKit.h>
#import <MediaPlayer/MediaPlayer.h>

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

}  // namespace

struct MediaPlayerCentre::Objects {
  // The registrations addTargetWithHandler: returned, by the agent's target number.
  std::map<RemoteTarget, id> targets;
  // The artwork object of the artwork shown last, made once per artwork.
  std::shared_ptr<const Artwork> artwork;
  MPMediaItemArtwork* artworkObject = nil;
};

MediaPlayerCentre::MediaPlayerCentre() : objects_(std::make_unique<Objects>()) {}

MediaPlayerCentre::~MediaPlayerCentre() = default;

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
  entry[MPMediaItemPropertyTitle] = string(info->title);
  entry[MPMediaItemPropertyArtist] = string(info->artist);
  entry[MPMediaItemPropertyPlaybackDuration] = @(info->playbackDuration);
  entry[MPNowPlayingInfoPropertyElapsedPlaybackTime] = @(info->elapsedPlaybackTime);
  entry[MPNowPlayingInfoPropertyPlaybackRate] = @(info->playbackRate);
  entry[MPNowPlayingInfoPropertyMediaType] = @(info->mediaType);

  const std::shared_ptr<const Artwork>& artwork = info->artwork;
  if (artwork != objects_->artwork) {
    objects_->artwork = artwork;
    objects_->artworkObject = nil;
    if (artwork && artwork->image && artwork->image->platformImage) {
      NSImage* image = (__bridge NSImage*)const_cast<void*>(artwork->image->platformImage.get());
      // The system may ask for any size; the one decoded image serves them all.
      objects_->artworkObject =
          [[MPMediaItemArtwork alloc] initWithBoundsSize:NSMakeSize(artwork->width, artwork->height)
                                          requestHandler:^NSImage*(CGSize) {
                                            return image;
                                          }];
    }
  }
  if (objects_->artworkObject != nil) entry[MPMediaItemPropertyArtwork] = objects_->artworkObject;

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

RemoteTarget MediaPlayerCentre::addTarget(RemoteCommand command, RemoteCommandHandler handler) {
  auto shared = std::make_shared<RemoteCommandHandler>(std::move(handler));
  id registration = [commandOf(command)
      addTargetWithHandler:^MPRemoteCommandHandlerStatus(MPRemoteCommandEvent* event) {
        RemoteCommandEvent passed;
        if ([event isKindOfClass:MPChangePlaybackPositionCommandEvent.class]) {
          passed.positionTime = ((MPChangePlaybackPositionCommandEvent*)event).positionTime;
        }
        return static_cast<MPRemoteCommandHandlerStatus>(static_cast<int>((*shared)(passed)));
      }];
  const RemoteTarget target = nextTarget_++;
  objects_->targets[target] = registration;
  return target;
}

void MediaPlayerCentre::removeTarget(RemoteCommand command, RemoteTarget target) {
  auto found = objects_->targets.find(target);
  if (found == objects_->targets.end()) return;
  [commandOf(command) removeTarget:found->second];
  objects_->targets.erase(found);
}

}  // namespace sonovel::apple
