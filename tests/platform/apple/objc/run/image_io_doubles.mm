#import "image_io_doubles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

enum class Kind {
  data,
  imageSource,
  image,
  colorSpace,
  context,
  string,
  dictionary,
  boolean,
  number
};

struct Object {
  Kind kind;
};

}  // namespace

struct __CFData : Object {
  std::vector<std::uint8_t> bytes;
};
struct __CFString : Object {};
struct __CFBoolean : Object {
  bool value;
};
struct __CFNumber : Object {
  double value;
};
struct __CFDictionary : Object {
  std::vector<std::pair<const void*, const void*>> entries;
  // The values it holds (an image's properties); released with it.
  std::vector<std::unique_ptr<const __CFNumber>> numbers;
  std::vector<std::unique_ptr<const __CFString>> texts;
};
// Only their addresses are used.
struct CFDictionaryKeyCallBacks {
  int version;
};
struct CFDictionaryValueCallBacks {
  int version;
};
struct CGImageSource : Object {
  std::vector<std::uint8_t> bytes;
};
struct CGImage : Object {
  std::size_t width;
  std::size_t height;
};
struct CGColorSpace : Object {
  bool sRGB;
};
struct CGContext : Object {
  std::size_t width;
  std::size_t height;
};

namespace image_io_doubles {

Record& record() {
  static Record value;
  return value;
}

void reset() {
  record() = Record();
}

std::vector<std::uint8_t> file(std::uint32_t width, std::uint32_t height, std::int8_t status) {
  std::vector<std::uint8_t> bytes = {'I', 'M', 'G'};
  for (std::uint32_t value : {width, height}) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back((value >> shift) & 0xff);
  }
  bytes.push_back(static_cast<std::uint8_t>(status));
  return bytes;
}

// After the status: 1 when properties are listed (0: none), then per axis the kind of value and,
// for a number, its 8 bytes.
std::vector<std::uint8_t> fileWithResolution(std::uint32_t width, std::uint32_t height,
                                             Dpi across, Dpi down, bool listed) {
  std::vector<std::uint8_t> bytes = file(width, height);
  bytes.push_back(listed ? 1 : 0);
  for (const Dpi& axis : {across, down}) {
    bytes.push_back(static_cast<std::uint8_t>(axis.kind));
    if (axis.kind != Dpi::Kind::number) continue;
    std::uint8_t raw[sizeof(double)];
    std::memcpy(raw, &axis.value, sizeof raw);
    bytes.insert(bytes.end(), std::begin(raw), std::end(raw));
  }
  return bytes;
}

}  // namespace image_io_doubles

using image_io_doubles::record;

namespace {

template <typename T>
T* made(T* object) {
  ++record().alive;
  return object;
}

// What an "image file" of the doubles lists in its properties.
struct Properties {
  bool listed = true;
  image_io_doubles::Dpi across;
  image_io_doubles::Dpi down;
};

// The resolutions after the 12 bytes of width, height and status, if they are well formed.
bool parseProperties(const std::vector<std::uint8_t>& bytes, Properties& properties) {
  properties = Properties();
  if (bytes.size() == 12) return true;
  std::size_t at = 12;
  properties.listed = bytes[at++] != 0;
  for (image_io_doubles::Dpi* axis : {&properties.across, &properties.down}) {
    if (at >= bytes.size()) return false;
    axis->kind = static_cast<image_io_doubles::Dpi::Kind>(bytes[at++]);
    if (axis->kind != image_io_doubles::Dpi::Kind::number) continue;
    if (bytes.size() - at < sizeof(double)) return false;
    std::memcpy(&axis->value, bytes.data() + at, sizeof(double));
    at += sizeof(double);
  }
  return at == bytes.size();
}

// The width, height and status of an "image file" of the doubles, if the bytes are one.
bool parse(const std::vector<std::uint8_t>& bytes, std::uint32_t& width, std::uint32_t& height,
           std::int8_t& status) {
  Properties properties;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "IMG", 3) != 0 ||
      !parseProperties(bytes, properties)) {
    return false;
  }
  width = height = 0;
  for (int i = 0; i < 4; ++i) {
    width |= std::uint32_t{bytes[3 + i]} << (8 * i);
    height |= std::uint32_t{bytes[7 + i]} << (8 * i);
  }
  status = static_cast<std::int8_t>(bytes[11]);
  return true;
}

const __CFString srgbName = {{Kind::string}};
const __CFString shouldCacheName = {{Kind::string}};
const __CFBoolean falseValue = {{Kind::boolean}, false};
const __CFString dpiWidthName = {{Kind::string}};
const __CFString dpiHeightName = {{Kind::string}};

}  // namespace

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFStringRef kCGColorSpaceSRGB = &srgbName;
const CFStringRef kCGImageSourceShouldCache = &shouldCacheName;
const CFBooleanRef kCFBooleanFalse = &falseValue;
const CFStringRef kCGImagePropertyDPIWidth = &dpiWidthName;
const CFStringRef kCGImagePropertyDPIHeight = &dpiHeightName;
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks*,
                                   const CFDictionaryValueCallBacks*) {
  auto* dictionary = made(new __CFDictionary{{Kind::dictionary}, {}, {}, {}});
  for (CFIndex i = 0; i < count; ++i) dictionary->entries.emplace_back(keys[i], values[i]);
  return dictionary;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  auto* data = made(new __CFData{{Kind::data}, {}});
  data->bytes.assign(bytes, bytes + length);
  return data;
}

void CFRelease(CFTypeRef cf) {
  ++record().released;
  if (cf == nullptr) {
    ++record().nullReleases;
    return;
  }
  const auto* object = static_cast<const Object*>(cf);
  --record().alive;
  switch (object->kind) {
    case Kind::data:
      delete static_cast<const __CFData*>(object);
      break;
    case Kind::imageSource:
      delete static_cast<const CGImageSource*>(object);
      break;
    case Kind::image:
      delete static_cast<const CGImage*>(object);
      break;
    case Kind::colorSpace:
      delete static_cast<const CGColorSpace*>(object);
      break;
    case Kind::context:
      delete static_cast<const CGContext*>(object);
      break;
    case Kind::dictionary:
      delete static_cast<const __CFDictionary*>(object);
      break;
    case Kind::number:
      // Only an image's properties hold numbers here, and they keep them (Get Rule).
      ADD_FAILURE() << "a CFNumber released that the properties dictionary keeps";
      ++record().alive;
      break;
    case Kind::string:
    case Kind::boolean:
      ++record().alive;  // a constant: never freed
      break;
  }
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
  for (const auto& [found, value] : dictionary->entries) {
    if (found == key) return value;
  }
  return nullptr;
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
  return static_cast<CFTypeID>(static_cast<const Object*>(cf)->kind);
}

CFTypeID CFNumberGetTypeID() {
  return static_cast<CFTypeID>(Kind::number);
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
  // A CFNumber of any other type would crash on a Mac; the decoder asks for a double only.
  if (number == nullptr || number->kind != Kind::number || type != kCFNumberFloat64Type) {
    ADD_FAILURE() << "CFNumberGetValue asked of something else than a CFNumber, as a double";
    return false;
  }
  std::memcpy(value, &number->value, sizeof(double));
  return true;
}

CGImageSourceRef CGImageSourceCreateWithData(CFDataRef data, CFDictionaryRef) {
  return made(new CGImageSource{{Kind::imageSource}, data->bytes});
}

CGImageSourceStatus CGImageSourceGetStatusAtIndex(CGImageSourceRef source, size_t index) {
  std::uint32_t width, height;
  std::int8_t status;
  if (index != 0 || !parse(source->bytes, width, height, status)) {
    return static_cast<CGImageSourceStatus>(-4);  // kCGImageStatusInvalidData
  }
  return static_cast<CGImageSourceStatus>(status);
}

CGImageRef CGImageSourceCreateImageAtIndex(CGImageSourceRef source, size_t index,
                                           CFDictionaryRef options) {
  bool cacheOff = false;
  if (options != nullptr) {
    for (const auto& [key, value] : options->entries) {
      if (key == kCGImageSourceShouldCache && value == kCFBooleanFalse) cacheOff = true;
    }
  }
  record().describedWithoutCache.push_back(cacheOff);
  std::uint32_t width, height;
  std::int8_t status;
  if (index != 0 || !parse(source->bytes, width, height, status)) return nullptr;
  CGImageRef image = made(new CGImage{{Kind::image}, width, height});
  record().describedImages.push_back(image);
  return image;
}

CFDictionaryRef CGImageSourceCopyPropertiesAtIndex(CGImageSourceRef source, size_t index,
                                                   CFDictionaryRef) {
  Properties properties;
  if (index != 0 || source->bytes.size() < 12 || !parseProperties(source->bytes, properties) ||
      !properties.listed) {
    return nullptr;
  }
  auto* dictionary = made(new __CFDictionary{{Kind::dictionary}, {}, {}, {}});
  const std::pair<CFStringRef, const image_io_doubles::Dpi*> axes[] = {
      {kCGImagePropertyDPIWidth, &properties.across},
      {kCGImagePropertyDPIHeight, &properties.down}};
  for (const auto& [key, axis] : axes) {
    switch (axis->kind) {
      case image_io_doubles::Dpi::Kind::absent:
        break;
      case image_io_doubles::Dpi::Kind::number:
        dictionary->numbers.push_back(
            std::make_unique<const __CFNumber>(__CFNumber{{Kind::number}, axis->value}));
        dictionary->entries.emplace_back(key, dictionary->numbers.back().get());
        break;
      case image_io_doubles::Dpi::Kind::text:
        dictionary->texts.push_back(std::make_unique<const __CFString>(__CFString{{Kind::string}}));
        dictionary->entries.emplace_back(key, dictionary->texts.back().get());
        break;
    }
  }
  return dictionary;
}

size_t CGImageGetWidth(CGImageRef image) {
  return image == nullptr ? 0 : image->width;
}

size_t CGImageGetHeight(CGImageRef image) {
  return image == nullptr ? 0 : image->height;
}

CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name) {
  return made(new CGColorSpace{{Kind::colorSpace}, name == kCGColorSpaceSRGB});
}

CGContextRef CGBitmapContextCreate(void*, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t, CGColorSpaceRef space, CGBitmapInfo bitmapInfo) {
  record().contexts.push_back(
      {width, height, bitsPerComponent, bitmapInfo, space != nullptr && space->sRGB});
  return made(new CGContext{{Kind::context}, width, height});
}

void CGContextDrawImage(CGContextRef, CGRect rect, CGImageRef image) {
  record().draws.push_back({rect, image});
}

CGImageRef CGBitmapContextCreateImage(CGContextRef context) {
  CGImageRef image = made(new CGImage{{Kind::image}, context->width, context->height});
  record().bitmapImages.push_back(image);
  return image;
}

CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  return NSMakeRect(x, y, width, height);
}
