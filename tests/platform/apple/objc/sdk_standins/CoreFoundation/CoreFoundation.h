// Stand-in for the part of CoreFoundation used by the Objective-C++ of the macOS backend (see
// README.md beside this folder). GNUstep has no CoreFoundation.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// developer.apple.com/documentation/kernel/uint8 (MacTypes)
typedef unsigned char UInt8;

// developer.apple.com/documentation/corefoundation/cftyperef
typedef const void* CFTypeRef;

// developer.apple.com/documentation/corefoundation/cfindex
typedef signed long CFIndex;

// developer.apple.com/documentation/corefoundation/cfallocator
typedef const struct __attribute__((objc_bridge(id))) __CFAllocator* CFAllocatorRef;

// developer.apple.com/documentation/corefoundation/kcfallocatordefault
extern const CFAllocatorRef _Null_unspecified kCFAllocatorDefault;

// developer.apple.com/documentation/corefoundation/cfdata
typedef const struct __attribute__((objc_bridge(NSData))) __CFData* CFDataRef;

// developer.apple.com/documentation/corefoundation/cfstring
typedef const struct __attribute__((objc_bridge(NSString))) __CFString* CFStringRef;

// developer.apple.com/documentation/corefoundation/cfdictionary
typedef const struct __attribute__((objc_bridge(NSDictionary))) __CFDictionary* CFDictionaryRef;

// developer.apple.com/documentation/corefoundation/cfdatacreate(_:_:_:)
// Swift: (CFAllocator!, UnsafePointer<UInt8>!, CFIndex) -> CFData!; a new object or NULL (Create
// Rule: the caller releases it).
CFDataRef _Null_unspecified CFDataCreate(CFAllocatorRef _Null_unspecified allocator,
                                         const UInt8* _Null_unspecified bytes, CFIndex length);

// developer.apple.com/documentation/corefoundation/cfrelease
// (not for NULL: the page says a NULL argument crashes the program)
void CFRelease(CFTypeRef _Null_unspecified cf);

#ifdef __cplusplus
}
#endif
