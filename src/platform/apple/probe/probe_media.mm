// The probe's Now Playing, remote-command and ImageIO facts (probe_media.h), over the agent's own
// MediaPlayerCentre and AppKitImageDecoder. Built on macOS only, with ARC.
#include "platform/apple/probe/probe_media.h"

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#import <ImageIO/ImageIO.h>
#import <MediaPlayer/MediaPlayer.h>
#include <mach/mach.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/apple/appkit_image_decoder.hpp"
#include "platform/apple/media_player_centre.hpp"

namespace {

std::string quoted(NSString* text) {
  NSData* data = [NSJSONSerialization dataWithJSONObject:@[ text ?: @"" ] options:0 error:nullptr];
  std::string array(static_cast<const char*>(data.bytes), data.length);
  return array.substr(1, array.size() - 2);  // the one string of the array
}

void emitJSON(sonovel_probe_emit emit, const char* item, const std::string& key,
              const std::string& json) {
  emit(item, key.c_str(), json.c_str());
}

void emitText(sonovel_probe_emit emit, const char* item, const std::string& key, NSString* text) {
  emitJSON(emit, item, key, quoted(text));
}

std::string threadText() {
  return std::string("main=") + (pthread_main_np() != 0 ? "true" : "false") + " thread=" +
         [NSThread.currentThread.description UTF8String];
}

// The uptime clock in milliseconds, the clock of the Swift side's DispatchTime stamps.
std::string uptimeText() {
  const auto nanoseconds = static_cast<double>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW));
  return "uptimeMs=" + std::to_string(nanoseconds / 1e6);
}

std::string sizeText(CGSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The process's memory footprint, in MB.
double footprintMB() {
  task_vm_info_data_t info{};
  mach_msg_type_number_t count = TASK_VM_INFO_COUNT;
  if (task_info(mach_task_self(), TASK_VM_INFO, reinterpret_cast<task_info_t>(&info), &count) !=
      KERN_SUCCESS) {
    return -1;
  }
  return static_cast<double>(info.phys_footprint) / (1024.0 * 1024.0);
}

// An image of `width` x `height` pixels encoded as `type` ("public.jpeg", "public.png"), with a
// resolution in its metadata when `dpi` is not 0.
NSData* encodedImage(std::size_t width, std::size_t height, CFStringRef type, double dpi = 0) {
  CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
  CGContextRef context = CGBitmapContextCreate(nullptr, width, height, 8, 0, space,
                                               static_cast<CGBitmapInfo>(kCGImageAlphaPremultipliedLast));
  CGContextSetRGBFillColor(context, 0.2, 0.4, 0.8, 1.0);
  CGContextFillRect(context, CGRectMake(0, 0, width, height));
  CGContextSetRGBFillColor(context, 0.9, 0.5, 0.1, 1.0);
  CGContextFillEllipseInRect(context, CGRectMake(width / 4.0, height / 4.0, width / 2.0, height / 2.0));
  CGImageRef image = CGBitmapContextCreateImage(context);
  NSMutableData* data = [NSMutableData data];
  CGImageDestinationRef destination =
      CGImageDestinationCreateWithData((__bridge CFMutableDataRef)data, type, 1, nullptr);
  NSDictionary* resolution = @{
    (__bridge NSString*)kCGImagePropertyDPIWidth : @(dpi),
    (__bridge NSString*)kCGImagePropertyDPIHeight : @(dpi)
  };
  CGImageDestinationAddImage(destination, image,
                             dpi != 0 ? (__bridge CFDictionaryRef)resolution : nullptr);
  CGImageDestinationFinalize(destination);
  CFRelease(destination);
  CGImageRelease(image);
  CGContextRelease(context);
  CGColorSpaceRelease(space);
  return data;
}

std::vector<std::uint8_t> bytesOf(NSData* data, std::size_t length) {
  const auto* begin = static_cast<const std::uint8_t*>(data.bytes);
  return std::vector<std::uint8_t>(begin, begin + length);
}

struct NowPlaying {
  std::unique_ptr<sonovel::apple::MediaPlayerCentre> centre;
  std::vector<sonovel::Subscription> targets;
  // The artwork of the entry, its handler reporting each request; kept until the end.
  MPMediaItemArtwork* reporting = nil;
};
NowPlaying* nowPlaying = nullptr;
// Counted from any thread: the handlers may run on any.
std::atomic<int> presses{0};
std::atomic<int> artworkRequests{0};

const char* commandName(sonovel::RemoteCommand command) {
  switch (command) {
    case sonovel::RemoteCommand::togglePlayPause: return "toggle";
    case sonovel::RemoteCommand::play: return "play";
    case sonovel::RemoteCommand::pause: return "pause";
    case sonovel::RemoteCommand::nextTrack: return "next";
    case sonovel::RemoteCommand::previousTrack: return "previous";
    case sonovel::RemoteCommand::changePlaybackPosition: return "seek";
  }
  return "?";
}

}  // namespace

void sonovel_probe_now_playing(sonovel_probe_emit emit) {
  // 4a: an entry MusicKit wrote while it plays, before the agent writes its own.
  NSDictionary* before = MPNowPlayingInfoCenter.defaultCenter.nowPlayingInfo;
  emitText(emit, "4a", "nowPlayingInfo.beforeOurs", before ? before.description : @"nil");

  // 12: the command centre's objects, asked for twice.
  MPRemoteCommandCenter* first = MPRemoteCommandCenter.sharedCommandCenter;
  MPRemoteCommandCenter* second = MPRemoteCommandCenter.sharedCommandCenter;
  const bool same = first.playCommand == second.playCommand &&
                    first.togglePlayPauseCommand == second.togglePlayPauseCommand &&
                    first.changePlaybackPositionCommand == second.changePlaybackPositionCommand;
  emitJSON(emit, "12", "commandCentre.sameObjects", same ? "true" : "false");

  // The agent's entry and targets, through its own centre.
  nowPlaying = new NowPlaying;
  nowPlaying->centre = std::make_unique<sonovel::apple::MediaPlayerCentre>();
  sonovel::apple::AppKitImageDecoder decoder;
  NSData* png = encodedImage(600, 600, CFSTR("public.png"));
  std::optional<sonovel::Image> decoded = decoder.decode(bytesOf(png, png.length));
  sonovel::NowPlayingInfo info;
  info.title = "probe title";
  info.artist = "probe artist";
  info.playbackDuration = 200;
  info.elapsedPlaybackTime = 10;
  info.playbackRate = 1;
  if (decoded) {
    auto artwork = std::make_shared<sonovel::Artwork>();
    artwork->width = decoded->width;
    artwork->height = decoded->height;
    artwork->url = "probe";
    artwork->image = std::make_shared<const sonovel::Image>(*decoded);
    info.artwork = artwork;
  }
  nowPlaying->centre->setNowPlayingInfo(info);
  nowPlaying->centre->setPlaybackState(sonovel::PlaybackState::playing);
  for (auto command : {sonovel::RemoteCommand::togglePlayPause, sonovel::RemoteCommand::play,
                       sonovel::RemoteCommand::pause, sonovel::RemoteCommand::nextTrack,
                       sonovel::RemoteCommand::previousTrack,
                       sonovel::RemoteCommand::changePlaybackPosition}) {
    nowPlaying->centre->setEnabled(command, true);
    nowPlaying->targets.push_back(nowPlaying->centre->addTarget(
        command, [emit, command](const sonovel::RemoteCommandEvent& event) {
          ++presses;
          std::string text = uptimeText() + " " + threadText();
          if (event.positionTime) text += " position=" + std::to_string(*event.positionTime);
          emitText(emit, "8", std::string("remote.") + commandName(command),
                   [NSString stringWithUTF8String:text.c_str()]);
          return sonovel::RemoteCommandHandlerStatus::success;
        }));
  }

  // 11d, 11e: the thread and the sizes of the system's artwork requests. The agent's centre keeps
  // its handler to itself, so its entry's artwork is replaced by one of the same bounds whose
  // handler reports each request and answers with the same image.
  const CGSize bounds =
      CGSizeMake(decoded ? decoded->pointWidth() : 600, decoded ? decoded->pointHeight() : 600);
  nowPlaying->reporting = [[MPMediaItemArtwork alloc]
      initWithBoundsSize:bounds
          requestHandler:^NSImage* _Nonnull(CGSize size) {
            ++artworkRequests;
            const std::string text = threadText() + " size=" + sizeText(size) +
                                     " bounds=" + sizeText(bounds);
            emitText(emit, "11d", "artwork.requested",
                     [NSString stringWithUTF8String:text.c_str()]);
            NSImage* image = [[NSImage alloc] initWithData:png];
            return image ?: [[NSImage alloc] initWithSize:size];
          }];
  NSMutableDictionary* entry = [MPNowPlayingInfoCenter.defaultCenter.nowPlayingInfo mutableCopy];
  if (entry) {
    entry[MPMediaItemPropertyArtwork] = nowPlaying->reporting;
    MPNowPlayingInfoCenter.defaultCenter.nowPlayingInfo = entry;
  }
  emitJSON(emit, "11d", "artwork.inEntry", entry ? "true" : "false");
}

void sonovel_probe_now_playing_end(sonovel_probe_emit emit) {
  NSDictionary* now = MPNowPlayingInfoCenter.defaultCenter.nowPlayingInfo;
  id title = now[MPMediaItemPropertyTitle];
  emitText(emit, "4a", "ourTitleStillThere", title ? [title description] : @"nil");
  // Requests the system made for the entry's artwork (each also an artwork.requested line), and
  // remote-command presses (each a remote.<command> line).
  emitJSON(emit, "11d", "artwork.requests", std::to_string(artworkRequests.load()));
  emitJSON(emit, "8", "remote.presses", std::to_string(presses.load()));
  emitJSON(emit, "-", "mediaType.audio",
           std::to_string(static_cast<unsigned long>(MPNowPlayingInfoMediaTypeAudio)));
  emitJSON(emit, "-", "mediaType.video",
           std::to_string(static_cast<unsigned long>(MPNowPlayingInfoMediaTypeVideo)));
  delete nowPlaying;
  nowPlaying = nullptr;
}

void sonovel_probe_images(sonovel_probe_emit emit) {
  sonovel::apple::AppKitImageDecoder decoder;
  // 11b: a 64-megapixel JPEG: describing it takes no pixel memory, drawing it does.
  struct Case {
    const char* name;
    CFStringRef type;
    std::size_t side;
  };
  for (const Case& c : {Case{"public.jpeg", CFSTR("public.jpeg"), 8000},
                        Case{"public.png", CFSTR("public.png"), 2000}}) {
    @autoreleasepool {
      NSData* data = encodedImage(c.side, c.side, c.type);
      const std::string key = std::string("image.") + c.name;
      emitText(emit, "11a", key + ".thread", [NSString stringWithUTF8String:threadText().c_str()]);
      const double start = footprintMB();
      CGImageSourceRef source = CGImageSourceCreateWithData((__bridge CFDataRef)data, nullptr);
      CGImageRef described = CGImageSourceCreateImageAtIndex(source, 0, nullptr);
      emitJSON(emit, "11b", key + ".describeMB", std::to_string(footprintMB() - start));
      if (described) CGImageRelease(described);
      CFRelease(source);
      {
        std::optional<sonovel::Image> image = decoder.decode(bytesOf(data, data.length));
        emitJSON(emit, "11b", key + ".drawnMB", std::to_string(footprintMB() - start));
        emitJSON(emit, "11b", key + ".decoded", image ? "true" : "false");
      }
      // 11c: the same file cut short.
      for (auto [suffix, length] : {std::pair<const char*, std::size_t>{".half", data.length / 2},
                                   {".minus16", data.length - 16}}) {
        NSData* cut = [data subdataWithRange:NSMakeRange(0, length)];
        CGImageSourceRef partial = CGImageSourceCreateWithData((__bridge CFDataRef)cut, nullptr);
        CGImageRef partialImage = CGImageSourceCreateImageAtIndex(partial, 0, nullptr);
        const std::string text = "status=" + std::to_string(CGImageSourceGetStatusAtIndex(partial, 0)) +
                                 " image=" + (partialImage ? "yes" : "no") + " agentDecodes=" +
                                 (decoder.decode(bytesOf(cut, cut.length)) ? "yes" : "no");
        emitText(emit, "11c", key + suffix, [NSString stringWithUTF8String:text.c_str()]);
        if (partialImage) CGImageRelease(partialImage);
        CFRelease(partial);
      }
    }
  }
}

void sonovel_probe_image_points(sonovel_probe_emit emit) {
  // 600 x 600 pixels at 144 dpi: 300 x 300 points if both read the file's resolution.
  NSData* png = encodedImage(600, 600, CFSTR("public.png"), 144);
  sonovel::apple::AppKitImageDecoder decoder;
  std::optional<sonovel::Image> decoded = decoder.decode(bytesOf(png, png.length));
  emitText(emit, "11e", "image.dpi144.decoderPoints",
           decoded ? [NSString stringWithUTF8String:sizeText(CGSizeMake(decoded->pointWidth(),
                                                                        decoded->pointHeight()))
                                                        .c_str()]
                   : @"not decoded");
  NSImage* image = [[NSImage alloc] initWithData:png];
  emitText(emit, "11e", "image.dpi144.nsImagePoints",
           image ? [NSString stringWithUTF8String:sizeText(image.size).c_str()] : @"not decoded");
}
