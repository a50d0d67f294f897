// Stand-in for the part of MediaPlayer used by the Objective-C++ of the macOS backend (see
// README.md beside this folder). GNUstep has no MediaPlayer. Everything here is available from
// macOS 10.12.2 on; the pages give the Swift form, and the Objective-C form below is the one their
// symbol identifiers name.
#pragma once

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <CoreGraphics/CoreGraphics.h>

#pragma clang assume_nonnull begin

// --- Now Playing -----------------------------------------------------------------------------

// developer.apple.com/documentation/mediaplayer/mpnowplayingplaybackstate (NS_ENUM(NSUInteger))
typedef NS_ENUM(NSUInteger, MPNowPlayingPlaybackState) {
  MPNowPlayingPlaybackStateUnknown = 0,
  // developer.apple.com/documentation/mediaplayer/mpnowplayingplaybackstate/playing
  MPNowPlayingPlaybackStatePlaying = 1,
  // developer.apple.com/documentation/mediaplayer/mpnowplayingplaybackstate/paused
  MPNowPlayingPlaybackStatePaused = 2,
  // developer.apple.com/documentation/mediaplayer/mpnowplayingplaybackstate/stopped
  MPNowPlayingPlaybackStateStopped = 3,
  MPNowPlayingPlaybackStateInterrupted = 4,
};

// developer.apple.com/documentation/mediaplayer/mpnowplayinginfocenter
@interface MPNowPlayingInfoCenter : NSObject
// developer.apple.com/documentation/mediaplayer/mpnowplayinginfocenter/default()
// (c:objc(cs)MPNowPlayingInfoCenter(cm)defaultCenter; Swift: class func default())
+ (MPNowPlayingInfoCenter*)defaultCenter;
// developer.apple.com/documentation/mediaplayer/mpnowplayinginfocenter/nowplayinginfo
// (Swift: var nowPlayingInfo: [String : Any]? { get set }; nil clears the entry)
@property(nonatomic, copy, nullable) NSDictionary<NSString*, id>* nowPlayingInfo;
// developer.apple.com/documentation/mediaplayer/mpnowplayinginfocenter/playbackstate
// ("only applies to macOS"; set it every time playback begins or halts)
@property(nonatomic) MPNowPlayingPlaybackState playbackState;
@end

// Keys of the Now Playing entry; each `extern NSString * const`.
// developer.apple.com/documentation/mediaplayer/mpmediaitempropertytitle
extern NSString* const MPMediaItemPropertyTitle;
// developer.apple.com/documentation/mediaplayer/mpmediaitempropertyartist
extern NSString* const MPMediaItemPropertyArtist;
// developer.apple.com/documentation/mediaplayer/mpmediaitempropertyplaybackduration
extern NSString* const MPMediaItemPropertyPlaybackDuration;
// developer.apple.com/documentation/mediaplayer/mpmediaitempropertyartwork
extern NSString* const MPMediaItemPropertyArtwork;
// developer.apple.com/documentation/mediaplayer/mpnowplayinginfopropertyelapsedplaybacktime
extern NSString* const MPNowPlayingInfoPropertyElapsedPlaybackTime;
// developer.apple.com/documentation/mediaplayer/mpnowplayinginfopropertyplaybackrate
extern NSString* const MPNowPlayingInfoPropertyPlaybackRate;
// developer.apple.com/documentation/mediaplayer/mpnowplayinginfopropertymediatype
extern NSString* const MPNowPlayingInfoPropertyMediaType;

// developer.apple.com/documentation/mediaplayer/mpnowplayinginfomediatype (an enumeration of
// NSUInteger raw values, init?(rawValue: UInt)); the page lists none, audio and video in this
// order and gives no values.
typedef NS_ENUM(NSUInteger, MPNowPlayingInfoMediaType) {
  MPNowPlayingInfoMediaTypeNone,
  MPNowPlayingInfoMediaTypeAudio,
  MPNowPlayingInfoMediaTypeVideo,
};

// developer.apple.com/documentation/mediaplayer/mpmediaitemartwork
@interface MPMediaItemArtwork : NSObject
// developer.apple.com/documentation/mediaplayer/mpmediaitemartwork/init(boundssize:requesthandler:)
// (c:objc(cs)MPMediaItemArtwork(im)initWithBoundsSize:requestHandler:; Swift: init(boundsSize:
// CGSize, requestHandler: @escaping (CGSize) -> NSImage). boundsSize is the artwork's original
// size, in points (mpmediaitemartwork/bounds); the handler "returns the image in the newly
// requested size", which "must be less than the boundsSize".)
- (instancetype)initWithBoundsSize:(CGSize)boundsSize
                    requestHandler:(NSImage* (^)(CGSize size))requestHandler;
@end

// --- Remote commands -------------------------------------------------------------------------

// developer.apple.com/documentation/mediaplayer/mpremotecommandhandlerstatus (NS_ENUM(NSInteger))
typedef NS_ENUM(NSInteger, MPRemoteCommandHandlerStatus) {
  // developer.apple.com/documentation/mediaplayer/mpremotecommandhandlerstatus/success
  MPRemoteCommandHandlerStatusSuccess = 0,
  // developer.apple.com/documentation/mediaplayer/mpremotecommandhandlerstatus/nosuchcontent
  MPRemoteCommandHandlerStatusNoSuchContent = 100,
  MPRemoteCommandHandlerStatusNoActionableNowPlayingItem = 110,
  MPRemoteCommandHandlerStatusDeviceNotFound = 120,
  // developer.apple.com/documentation/mediaplayer/mpremotecommandhandlerstatus/commandfailed
  MPRemoteCommandHandlerStatusCommandFailed = 200,
};

// developer.apple.com/documentation/mediaplayer/mpremotecommandevent
@interface MPRemoteCommandEvent : NSObject
@end

// developer.apple.com/documentation/mediaplayer/mpchangeplaybackpositioncommandevent
@interface MPChangePlaybackPositionCommandEvent : MPRemoteCommandEvent
// developer.apple.com/documentation/mediaplayer/mpchangeplaybackpositioncommandevent/positiontime
// (Swift: var positionTime: TimeInterval { get })
@property(nonatomic, readonly) NSTimeInterval positionTime;
@end

// developer.apple.com/documentation/mediaplayer/mpremotecommand
@interface MPRemoteCommand : NSObject
// developer.apple.com/documentation/mediaplayer/mpremotecommand/isenabled
// (Swift: var isEnabled: Bool { get set })
@property(nonatomic, assign, getter=isEnabled) BOOL enabled;
// developer.apple.com/documentation/mediaplayer/mpremotecommand/addtarget(handler:)
// (c:objc(cs)MPRemoteCommand(im)addTargetWithHandler:; Swift: func addTarget(handler: @escaping
// (MPRemoteCommandEvent) -> MPRemoteCommandHandlerStatus) -> Any: "an opaque object associated
// with the designated handler", to hand to removeTarget:)
- (id)addTargetWithHandler:(MPRemoteCommandHandlerStatus (^)(MPRemoteCommandEvent* event))handler;
// developer.apple.com/documentation/mediaplayer/mpremotecommand/removetarget(_:)
// (Swift: func removeTarget(_ target: Any?); nil removes every target)
- (void)removeTarget:(nullable id)target;
@end

// developer.apple.com/documentation/mediaplayer/mpchangeplaybackpositioncommand
@interface MPChangePlaybackPositionCommand : MPRemoteCommand
@end

// developer.apple.com/documentation/mediaplayer/mpremotecommandcenter
@interface MPRemoteCommandCenter : NSObject
// developer.apple.com/documentation/mediaplayer/mpremotecommandcenter/shared()
// (c:objc(cs)MPRemoteCommandCenter(cm)sharedCommandCenter; Swift: class func shared())
+ (MPRemoteCommandCenter*)sharedCommandCenter;
// developer.apple.com/documentation/mediaplayer/mpremotecommandcenter/toggleplaypausecommand
@property(nonatomic, readonly) MPRemoteCommand* togglePlayPauseCommand;
// developer.apple.com/documentation/mediaplayer/mpremotecommandcenter/playcommand
@property(nonatomic, readonly) MPRemoteCommand* playCommand;
// developer.apple.com/documentation/mediaplayer/mpremotecommandcenter/pausecommand
@property(nonatomic, readonly) MPRemoteCommand* pauseCommand;
// developer.apple.com/documentation/mediaplayer/mpremotecommandcenter/nexttrackcommand
@property(nonatomic, readonly) MPRemoteCommand* nextTrackCommand;
// developer.apple.com/documentation/mediaplayer/mpremotecommandcenter/previoustrackcommand
@property(nonatomic, readonly) MPRemoteCommand* previousTrackCommand;
// developer.apple.com/documentation/mediaplayer/mpremotecommandcenter/changeplaybackpositioncommand
// (Swift: var changePlaybackPositionCommand: MPChangePlaybackPositionCommand { get })
@property(nonatomic, readonly) MPChangePlaybackPositionCommand* changePlaybackPositionCommand;
@end

#pragma clang assume_nonnull end
