// The Now Playing centre of the macOS backend (media_player_centre.mm) run on Linux over test
// doubles of MediaPlayer, compiled without ARC on GCC's runtime (see check_objc.sh).
#include "platform/apple/media_player_centre.hpp"

#import "media_player_doubles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace sonovel::apple {
namespace {

RemoteCommandHandler counting(int& calls) {
  return [&calls](const RemoteCommandEvent&) {
    ++calls;
    return RemoteCommandHandlerStatus::success;
  };
}

class MediaPlayerCentreTest : public ::testing::Test {
 protected:
  // Each test starts with command objects of its own, inside a pool of its own (this file is
  // built without ARC).
  void SetUp() override {
    pool_ = [NSAutoreleasePool new];
    [MPRemoteCommandCenter sonovelReplaceCommands];
  }
  void TearDown() override { [pool_ drain]; }

 private:
  NSAutoreleasePool* pool_ = nil;
};

TEST_F(MediaPlayerCentreTest, DroppingAHandleRemovesItsTargetFromTheCommandObjectItWasAddedTo) {
  struct Case {
    const char* name;
    bool centreReplacesItsCommands;
  };
  const Case cases[] = {
      {"the centre still gives that object", false},
      {"the centre now gives another object for the command", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    [MPRemoteCommandCenter sonovelReplaceCommands];
    MPRemoteCommand* play = MPRemoteCommandCenter.sharedCommandCenter.playCommand;
    int calls = 0;
    MediaPlayerCentre centre;
    Subscription target = centre.addTarget(RemoteCommand::play, counting(calls));
    ASSERT_EQ(play.targetCount, 1u);
    if (c.centreReplacesItsCommands) [MPRemoteCommandCenter sonovelReplaceCommands];

    target.reset();

    EXPECT_EQ(play.targetCount, 0u);
    [play sonovelSend:[MPRemoteCommandEvent new]];
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(MediaPlayerCentreTest, RemovesOnlyTheTargetOfTheHandleDropped) {
  MediaPlayerCentre centre;
  int first = 0;
  int second = 0;
  Subscription kept = centre.addTarget(RemoteCommand::nextTrack, counting(first));
  Subscription removed = centre.addTarget(RemoteCommand::nextTrack, counting(second));
  removed.reset();
  removed.reset();  // twice: nothing left to remove

  MPRemoteCommand* next = MPRemoteCommandCenter.sharedCommandCenter.nextTrackCommand;
  EXPECT_EQ(next.targetCount, 1u);
  [next sonovelSend:[MPRemoteCommandEvent new]];
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST_F(MediaPlayerCentreTest, TargetsStillRegisteredAreRemovedWhenTheCentreGoes) {
  int calls = 0;
  auto centre = std::make_unique<MediaPlayerCentre>();
  Subscription toggle = centre->addTarget(RemoteCommand::togglePlayPause, counting(calls));
  Subscription position = centre->addTarget(RemoteCommand::changePlaybackPosition, counting(calls));
  centre.reset();
  MPRemoteCommandCenter* commands = MPRemoteCommandCenter.sharedCommandCenter;
  for (MPRemoteCommand* command : {commands.togglePlayPauseCommand,
                                   (MPRemoteCommand*)commands.changePlaybackPositionCommand}) {
    EXPECT_EQ(command.targetCount, 0u);
    [command sonovelSend:[MPRemoteCommandEvent new]];
  }
  EXPECT_EQ(calls, 0);
  // The handles outlive the centre: dropping them finds nothing left to remove.
  toggle.reset();
  position.reset();
}

TEST_F(MediaPlayerCentreTest, HandlersGetThePositionAskedForAndAnswerWithMediaPlayersStatus) {
  MediaPlayerCentre centre;
  std::optional<double> seen;
  Subscription target = centre.addTarget(RemoteCommand::changePlaybackPosition,
                                         [&seen](const RemoteCommandEvent& event) {
                                           seen = event.positionTime;
                                           return RemoteCommandHandlerStatus::noSuchContent;
                                         });
  MPRemoteCommand* position =
      MPRemoteCommandCenter.sharedCommandCenter.changePlaybackPositionCommand;

  EXPECT_EQ([position sonovelSend:[[MPChangePlaybackPositionCommandEvent alloc]
                                      initWithPositionTime:42.5]],
            MPRemoteCommandHandlerStatusNoSuchContent);
  EXPECT_EQ(seen, std::optional<double>(42.5));
  // Any other event carries no position.
  [position sonovelSend:[MPRemoteCommandEvent new]];
  EXPECT_EQ(seen, std::nullopt);
}

// A decoded bitmap as the decoder hands it over: any pointer stands for the CGImageRef here. Its
// size in points is its pixel size unless given.
std::shared_ptr<const Artwork> artworkOf(const void* bitmap, int width, int height,
                                         std::optional<CGSize> points = std::nullopt) {
  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  if (points) {
    image->pointsPerPixelAcross = points->width / width;
    image->pointsPerPixelDown = points->height / height;
  }
  image->platformImage = std::shared_ptr<const void>(bitmap, [](const void*) {});
  auto artwork = std::make_shared<Artwork>();
  artwork->width = width;
  artwork->height = height;
  artwork->url = "https://example.com/cover.png";
  artwork->image = image;
  return artwork;
}

NowPlayingInfo entryWith(std::shared_ptr<const Artwork> artwork) {
  NowPlayingInfo info;
  info.title = "Song";
  info.artist = "Artist";
  info.playbackDuration = 200;
  info.artwork = std::move(artwork);
  return info;
}

MPMediaItemArtwork* shownArtwork() {
  return
      [MPNowPlayingInfoCenter.defaultCenter.nowPlayingInfo objectForKey:MPMediaItemPropertyArtwork];
}

TEST_F(MediaPlayerCentreTest, ArtworkIsGivenAtTheSizeAskedFor) {
  static const int bitmap = 0;
  MediaPlayerCentre centre;
  centre.setNowPlayingInfo(entryWith(artworkOf(&bitmap, 1200, 800)));
  MPMediaItemArtwork* artwork = shownArtwork();
  ASSERT_NE(artwork, nil);
  EXPECT_EQ(artwork.sonovelBoundsSize.width, 1200);
  EXPECT_EQ(artwork.sonovelBoundsSize.height, 800);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    CGSize asked;
    CGSize given;  // zero: the bitmap at its own pixel size
  };
  const Case cases[] = {
      {NSMakeSize(60, 40), NSMakeSize(60, 40)},       {NSMakeSize(300, 200), NSMakeSize(300, 200)},
      {NSMakeSize(1200, 800), NSMakeSize(1200, 800)}, {NSMakeSize(0, 0), NSMakeSize(0, 0)},
      {NSMakeSize(-30, 20), NSMakeSize(0, 0)},        {NSMakeSize(nan, 20), NSMakeSize(0, 0)},
      {NSMakeSize(30, infinity), NSMakeSize(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.asked.width << " x " << c.asked.height);
    NSImage* image = [artwork sonovelImageAtSize:c.asked];
    ASSERT_NE(image, nil);
    EXPECT_EQ(image.size.width, c.given.width);
    EXPECT_EQ(image.size.height, c.given.height);
    EXPECT_EQ(static_cast<const void*>(sonovelLastCGImage()), &bitmap);
  }
}

TEST_F(MediaPlayerCentreTest, TheArtworkBoundsAreTheImageSizeInPoints) {
  // MediaPlayer takes the bounds in points; the pixel size is another size whenever the file's
  // resolution is not 72 dots per inch.
  struct Case {
    const char* name;
    int width, height;  // pixels
    CGSize points;      // as the decoder measured them
    CGSize bounds;
  };
  const Case cases[] = {
      {"144 dpi", 1200, 800, NSMakeSize(600, 400), NSMakeSize(600, 400)},
      {"36 dpi", 300, 200, NSMakeSize(600, 400), NSMakeSize(600, 400)},
      {"144 dpi across, 36 down", 1200, 800, NSMakeSize(600, 1600), NSMakeSize(600, 1600)},
      {"72 dpi", 640, 480, NSMakeSize(640, 480), NSMakeSize(640, 480)},
      {"a fraction of a point", 1, 1, NSMakeSize(0.5, 0.25), NSMakeSize(0.5, 0.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static const int bitmap = 0;
    MediaPlayerCentre centre;
    centre.setNowPlayingInfo(entryWith(artworkOf(&bitmap, c.width, c.height, c.points)));
    MPMediaItemArtwork* artwork = shownArtwork();
    ASSERT_NE(artwork, nil);
    EXPECT_EQ(artwork.sonovelBoundsSize.width, c.bounds.width);
    EXPECT_EQ(artwork.sonovelBoundsSize.height, c.bounds.height);
  }
}

TEST_F(MediaPlayerCentreTest, TheArtworkHandlerKeepsItsBitmapAfterTheAgentLetsGo) {
  static const int bitmap = 0;
  bool released = false;
  MediaPlayerCentre centre;
  {
    auto image = std::make_shared<Image>();
    image->width = 10;
    image->height = 10;
    image->platformImage =
        std::shared_ptr<const void>(&bitmap, [&released](const void*) { released = true; });
    auto artwork = std::make_shared<Artwork>();
    artwork->width = 10;
    artwork->height = 10;
    artwork->image = image;
    centre.setNowPlayingInfo(entryWith(artwork));
  }
  // The agent replaces the entry with one without artwork: the system may still hold the old
  // artwork object and ask it for an image.
  MPMediaItemArtwork* artwork = shownArtwork();
  centre.setNowPlayingInfo(entryWith(nullptr));
  EXPECT_FALSE(released);
  EXPECT_NE([artwork sonovelImageAtSize:NSMakeSize(5, 5)], nil);
  EXPECT_EQ(static_cast<const void*>(sonovelLastCGImage()), &bitmap);
}

TEST_F(MediaPlayerCentreTest, TheArtworkObjectIsMadeOncePerArtwork) {
  static const int first = 0;
  static const int second = 0;
  MediaPlayerCentre centre;
  const auto artwork = artworkOf(&first, 100, 100);
  centre.setNowPlayingInfo(entryWith(artwork));
  MPMediaItemArtwork* shown = shownArtwork();
  NowPlayingInfo later = entryWith(artwork);
  later.elapsedPlaybackTime = 30;
  centre.setNowPlayingInfo(later);
  EXPECT_EQ(shownArtwork(), shown);

  centre.setNowPlayingInfo(entryWith(artworkOf(&second, 100, 100)));
  EXPECT_NE(shownArtwork(), shown);
  centre.setNowPlayingInfo(entryWith(nullptr));
  EXPECT_EQ(shownArtwork(), nil);
}

TEST_F(MediaPlayerCentreTest, WritesTheEntryAndClearsIt) {
  MediaPlayerCentre centre;
  NowPlayingInfo info = entryWith(nullptr);
  info.title = std::string("Caf\xc3\xa9");
  info.artist = std::string("\xff\xfe not UTF-8");
  info.elapsedPlaybackTime = 12.5;
  info.playbackRate = 1;
  info.mediaType = 1;
  centre.setNowPlayingInfo(info);
  NSDictionary* entry = MPNowPlayingInfoCenter.defaultCenter.nowPlayingInfo;
  EXPECT_STREQ([[entry objectForKey:MPMediaItemPropertyTitle] UTF8String], "Caf\xc3\xa9");
  EXPECT_STREQ([[entry objectForKey:MPMediaItemPropertyArtist] UTF8String], "");
  EXPECT_EQ([[entry objectForKey:MPMediaItemPropertyPlaybackDuration] doubleValue], 200);
  EXPECT_EQ([[entry objectForKey:MPNowPlayingInfoPropertyElapsedPlaybackTime] doubleValue], 12.5);
  EXPECT_EQ([[entry objectForKey:MPNowPlayingInfoPropertyPlaybackRate] doubleValue], 1);
  EXPECT_EQ([[entry objectForKey:MPNowPlayingInfoPropertyMediaType] unsignedIntValue], 1u);
  ASSERT_TRUE(centre.nowPlayingInfo().has_value());
  EXPECT_EQ(centre.nowPlayingInfo()->title, info.title);

  // Cleared by another part of the process: the centre shows none.
  MPNowPlayingInfoCenter.defaultCenter.nowPlayingInfo = nil;
  EXPECT_FALSE(centre.nowPlayingInfo().has_value());

  centre.setNowPlayingInfo(info);
  centre.setNowPlayingInfo(std::nullopt);
  EXPECT_EQ(MPNowPlayingInfoCenter.defaultCenter.nowPlayingInfo, nil);
  EXPECT_FALSE(centre.nowPlayingInfo().has_value());

  centre.setPlaybackState(PlaybackState::paused);
  EXPECT_EQ(MPNowPlayingInfoCenter.defaultCenter.playbackState, MPNowPlayingPlaybackStatePaused);
}

}  // namespace
}  // namespace sonovel::apple
