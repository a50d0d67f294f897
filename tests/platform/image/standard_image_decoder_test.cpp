#include "platform/image/standard_image_decoder.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

using namespace sonovel;
using namespace sonovel::image;

namespace {

std::vector<std::uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(SONOVEL_IMAGE_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes) {
  bytes.resize(bytes.size() / 2);
  return bytes;
}

// The header checksum of a PNG is the last byte of its IHDR chunk.
std::vector<std::uint8_t> withBadHeaderChecksum(std::vector<std::uint8_t> bytes) {
  bytes.at(8 + 4 + 4 + 13 + 3) ^= 0x01;
  return bytes;
}

// Rewrites the frame header of a baseline JPEG to claim width x height; the scan data stays that
// of the small original, which libjpeg pads out with a warning.
std::vector<std::uint8_t> withJpegSize(std::vector<std::uint8_t> bytes, int width, int height) {
  const std::uint8_t sof0[] = {0xff, 0xc0};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(sof0), std::end(sof0));
  EXPECT_NE(at, bytes.end());
  const std::size_t i = at - bytes.begin();
  bytes.at(i + 5) = static_cast<std::uint8_t>(height >> 8);
  bytes.at(i + 6) = static_cast<std::uint8_t>(height);
  bytes.at(i + 7) = static_cast<std::uint8_t>(width >> 8);
  bytes.at(i + 8) = static_cast<std::uint8_t>(width);
  return bytes;
}

struct Case {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::optional<std::pair<int, int>> size;  // width, height; none when refused
};

}  // namespace

TEST(StandardImageDecoder, DecodesWholeImagesOfKnownFormatsAndRefusesTheRest) {
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a',  'n',  ' ',  'i',
                                             'm', 'a', 'g', 'e', 0x00, 0xff, 0x10, 0x89};
  const std::vector<Case> cases = {
      {"png", fixture("tiny.png"), std::pair{7, 3}},
      {"jpeg", fixture("tiny.jpg"), std::pair{12, 7}},
      {"webp", fixture("tiny.webp"), std::pair{5, 9}},
      {"exactly 64 megapixels", fixture("at_pixel_cap.png"), std::pair{8192, 8192}},
      {"one row and column over 64 megapixels", fixture("over_pixel_cap.png"), std::nullopt},
      {"png claiming 100000x100000", fixture("huge_dimensions.png"), std::nullopt},
      {"jpeg claiming 60000x60000", withJpegSize(fixture("tiny.jpg"), 60000, 60000), std::nullopt},
      {"truncated png", truncated(fixture("tiny.png")), std::nullopt},
      {"png with a bad header checksum", withBadHeaderChecksum(fixture("tiny.png")), std::nullopt},
      {"truncated webp", truncated(fixture("tiny.webp")), std::nullopt},
      {"gif", fixture("tiny.gif"), std::nullopt},
      {"garbage", garbage, std::nullopt},
      {"png signature only", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  const StandardImageDecoder decoder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decoder.decode(c.bytes);
    ASSERT_EQ(image.has_value(), c.size.has_value());
    if (image) {
      EXPECT_EQ(image->width, c.size->first);
      EXPECT_EQ(image->height, c.size->second);
    }
  }
}

TEST(StandardImageDecoder, LoadsEachLibraryOnlyForTheFirstImageOfItsFormat) {
  // In a fresh process, so that no image decoded by another test has loaded a library already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto loaded = [](const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
  };
  EXPECT_EXIT(
      {
        const StandardImageDecoder decoder;
        bool ok =
            !loaded("libspng.so.0") && !loaded("libturbojpeg.so.0") && !loaded("libwebp.so.7");
        ok = ok && decoder.decode(fixture("tiny.jpg")).has_value();
        ok =
            ok && loaded("libturbojpeg.so.0") && !loaded("libspng.so.0") && !loaded("libwebp.so.7");
        ok = ok && decoder.decode(fixture("tiny.png")) && decoder.decode(fixture("tiny.webp"));
        ok = ok && loaded("libspng.so.0") && loaded("libwebp.so.7");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
