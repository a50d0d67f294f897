// Test doubles of the MediaPlayer classes and the one NSImage initialiser the Now Playing centre
// uses, implementing the declarations of sdk_standins/ so that media_player_centre.mm runs on
// Linux. They record what the centre asks of them and do nothing else: they are no model of
// MediaPlayer (which thread calls handlers, what the system shows), only of its documented
// interface.
#pragma once

#import <MediaPlayer/MediaPlayer.h>

// What a test sees of a command: its handlers, and a way to deliver an event to them.
@interface MPRemoteCommand (SonovelTestDouble)
@property(nonatomic, readonly) NSUInteger targetCount;
// Calls every handler with the event, as the system would; the last status.
- (MPRemoteCommandHandlerStatus)sonovelSend:(MPRemoteCommandEvent*)event;
@end

@interface MPRemoteCommandCenter (SonovelTestDouble)
// From now on, every command property gives a new command object (whether the real centre ever
// gives another object for a command is not documented).
+ (void)sonovelReplaceCommands;
@end

@interface MPChangePlaybackPositionCommandEvent (SonovelTestDouble)
- (instancetype)initWithPositionTime:(NSTimeInterval)positionTime;
@end

@interface MPMediaItemArtwork (SonovelTestDouble)
@property(nonatomic, readonly) CGSize sonovelBoundsSize;
// Asks for the image at a size, as the system would.
- (NSImage*)sonovelImageAtSize:(CGSize)size;
@end

// The CGImageRef the last -[NSImage initWithCGImage:size:] was given.
CGImageRef sonovelLastCGImage(void);
