// The artwork decoder of the macOS backend (appkit_image_decoder.mm) run on Linux over test
// doubles of ImageIO and CoreGraphics (image_io_doubles.h), compiled without ARC on GCC's runtime
// (see check_objc.sh). What ImageIO makes of real files is not tested here: only what the decoder
// does with what ImageIO answers.
#include "platform/apple/appkit_image_decoder.hpp"

#import "image_io_doubles.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace sonovel::apple {
namespace {

using image_io_doubles::file;
using image_io_doubles::record;

class AppKitImageDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { image_io_doubles::reset(); }
  const AppKitImageDecoder decoder{};
};

TEST_F(AppKitImageDecoderTest, RefusesWhatItCannotDecodeWholeAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool bitmapMade;  // whether pixel memory was asked for before the refusal
  };
  const Case cases[] = {
      {"no bytes", {}, false},
      {"bytes ImageIO cannot read", {'G', 'I', 'F', '8', '9', 'a'}, false},
      {"a file cut short", file(64, 64, /*kCGImageStatusUnexpectedEOF*/ -5), false},
      {"a file ImageIO has not read whole", file(64, 64, /*kCGImageStatusIncomplete*/ -1), false},
      {"no pixels across", file(0, 64), false},
      {"no pixels down", file(64, 0), false},
      {"one pixel over the bound", file(8193, 8192), false},
      {"wider than an int", file(0x80000000u, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    image_io_doubles::reset();
    EXPECT_EQ(decoder.decode(c.bytes), std::nullopt);
    EXPECT_EQ(record().contexts.size(), c.bitmapMade ? 1u : 0u);
    EXPECT_EQ(record().alive, 0);
    EXPECT_EQ(record().nullReleases, 0);
  }
}

TEST_F(AppKitImageDecoderTest, DecodesIntoABitmapOfThePixelSizeBeforeItReturns) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
  };
  for (const Case c : {Case{1, 1}, Case{640, 480}, Case{8192, 8192}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    image_io_doubles::reset();
    std::optional<Image> image = decoder.decode(file(c.width, c.height));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, static_cast<int>(c.width));
    EXPECT_EQ(image->height, static_cast<int>(c.height));

    // One 8-bit sRGB bitmap of the image's pixel size, premultiplied alpha last, with the whole
    // image drawn into it: the decoding happened here, not later on some other thread.
    ASSERT_EQ(record().contexts.size(), 1u);
    const image_io_doubles::BitmapContext& bitmap = record().contexts[0];
    EXPECT_EQ(bitmap.width, c.width);
    EXPECT_EQ(bitmap.height, c.height);
    EXPECT_EQ(bitmap.bitsPerComponent, 8u);
    EXPECT_EQ(bitmap.bitmapInfo, static_cast<std::uint32_t>(kCGImageAlphaPremultipliedLast));
    EXPECT_TRUE(bitmap.sRGB);
    ASSERT_EQ(record().draws.size(), 1u);
    ASSERT_EQ(record().describedImages.size(), 1u);
    EXPECT_EQ(record().draws[0].image, record().describedImages[0]);
    // Described without ImageIO's cache, so that no decoded copy stays beside the bitmap.
    EXPECT_EQ(record().describedWithoutCache, std::vector<bool>{true});
    EXPECT_EQ(record().draws[0].rect.origin.x, 0);
    EXPECT_EQ(record().draws[0].rect.origin.y, 0);
    EXPECT_EQ(record().draws[0].rect.size.width, c.width);
    EXPECT_EQ(record().draws[0].rect.size.height, c.height);

    // What travels on is the bitmap's image, and it is the only object still alive.
    ASSERT_EQ(record().bitmapImages.size(), 1u);
    EXPECT_EQ(image->platformImage.get(), static_cast<const void*>(record().bitmapImages[0]));
    EXPECT_EQ(record().alive, 1);
  }
}

TEST_F(AppKitImageDecoderTest, TheBitmapIsReleasedWithTheLastCopyOfTheImage) {
  std::optional<Image> image = decoder.decode(file(32, 32));
  ASSERT_TRUE(image.has_value());
  Image copy = *image;
  image.reset();
  EXPECT_EQ(record().alive, 1);
  copy = Image();
  EXPECT_EQ(record().alive, 0);
  EXPECT_EQ(record().nullReleases, 0);
}

}  // namespace
}  // namespace sonovel::apple
