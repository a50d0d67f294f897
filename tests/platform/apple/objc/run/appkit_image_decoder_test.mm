// The artwork decoder of the macOS backend (appkit_image_decoder.mm) run on Linux over test
// doubles of ImageIO and CoreGraphics (image_io_doubles.h), compiled without ARC on GCC's runtime
// (see check_objc.sh). What ImageIO makes of real files is not tested here: only what the decoder
// does with what ImageIO answers.
#include "platform/apple/appkit_image_decoder.hpp"

#import "image_io_doubles.h"

#include <gtest/gtest.h>

#include <limits>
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

TEST_F(AppKitImageDecoderTest, MeasuresTheSizeInPointsFromTheResolutionTheFileGives) {
  using image_io_doubles::dpi;
  using image_io_doubles::fileWithResolution;
  using image_io_doubles::kNoDpi;
  using image_io_doubles::kTextDpi;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;  // an image of 1200 x 800 pixels
    double pointWidth;
    double pointHeight;
  };
  const Case cases[] = {
      {"no properties", fileWithResolution(1200, 800, kNoDpi, kNoDpi, false), 1200, 800},
      {"no resolution listed", file(1200, 800), 1200, 800},
      {"72 dpi", fileWithResolution(1200, 800, dpi(72), dpi(72)), 1200, 800},
      {"144 dpi", fileWithResolution(1200, 800, dpi(144), dpi(144)), 600, 400},
      {"300 dpi", fileWithResolution(1200, 800, dpi(300), dpi(300)), 288, 192},
      {"36 dpi", fileWithResolution(1200, 800, dpi(36), dpi(36)), 2400, 1600},
      {"144 dpi across, 36 down", fileWithResolution(1200, 800, dpi(144), dpi(36)), 600, 1600},
      {"144 dpi across only", fileWithResolution(1200, 800, dpi(144), kNoDpi), 600, 800},
      {"0 dpi", fileWithResolution(1200, 800, dpi(0), dpi(0)), 1200, 800},
      {"NaN dpi", fileWithResolution(1200, 800, dpi(nan), dpi(144)), 1200, 400},
      {"negative dpi", fileWithResolution(1200, 800, dpi(-144), dpi(-144)), 1200, 800},
      {"infinite dpi", fileWithResolution(1200, 800, dpi(infinity), dpi(infinity)), 1200, 800},
      {"a resolution that is no number", fileWithResolution(1200, 800, kTextDpi, kTextDpi), 1200,
       800},
      // 1200 x 72 / 1e-310 is beyond a double: no size, as for no resolution.
      {"a resolution so small the size overflows",
       fileWithResolution(1200, 800, dpi(1e-310), dpi(144)), 1200, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    image_io_doubles::reset();
    std::optional<Image> image = decoder.decode(c.bytes);
    ASSERT_TRUE(image.has_value());
    // The pixels, and so the bitmap, are the file's whatever its resolution.
    EXPECT_EQ(image->width, 1200);
    EXPECT_EQ(image->height, 800);
    ASSERT_EQ(record().contexts.size(), 1u);
    EXPECT_EQ(record().contexts[0].width, 1200u);
    EXPECT_EQ(record().contexts[0].height, 800u);
    EXPECT_EQ(image->pointWidth(), c.pointWidth);
    EXPECT_EQ(image->pointHeight(), c.pointHeight);
    // The properties were released: only the bitmap's image is left.
    EXPECT_EQ(record().alive, 1);
    EXPECT_EQ(record().nullReleases, 0);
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
