// Stand-in for the part of CoreFoundation used by the Objective-C++ of the macOS backend (see
// README.md beside this folder). GNUstep has no CoreFoundation.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// developer.apple.com/documentation/kernel/uint8 (MacTypes)
typedef unsigned char UInt8;

// developer.apple.com/documentation/kernel/boolean (MacTypes)
typedef unsigned char Boolean;

// developer.apple.com/documentation/corefoundation/cftyperef
typedef const void* CFTypeRef;

// developer.apple.com/documentation/corefoundation/cftypeid (Swift: typealias CFTypeID = UInt)
typedef unsigned long CFTypeID;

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

// developer.apple.com/documentation/corefoundation/cfnumber (c:@T@CFNumberRef; toll-free bridged
// with NSNumber)
typedef const struct __attribute__((objc_bridge(NSNumber))) __CFNumber* CFNumberRef;

// developer.apple.com/documentation/corefoundation/cfnumbertype
// The page names the cases without their values; the one declared has the value the public
// bindings of other languages list for it (only its name is used here).
typedef enum CFNumberType : CFIndex {
  // developer.apple.com/documentation/corefoundation/cfnumbertype/float64type
  // (c:@E@CFNumberType@kCFNumberFloat64Type): a 64-bit IEEE 754 real
  kCFNumberFloat64Type = 6,
} CFNumberType;

// developer.apple.com/documentation/corefoundation/cfboolean
typedef const struct __attribute__((objc_bridge(NSNumber))) __CFBoolean* CFBooleanRef;

// developer.apple.com/documentation/corefoundation/kcfbooleanfalse
extern const CFBooleanRef _Null_unspecified kCFBooleanFalse;

// developer.apple.com/documentation/corefoundation/cfdictionarykeycallbacks and
// .../cfdictionaryvaluecallbacks: structures of a version and callbacks, which the code only
// hands over by address (their fields are not declared here).
typedef struct CFDictionaryKeyCallBacks CFDictionaryKeyCallBacks;
typedef struct CFDictionaryValueCallBacks CFDictionaryValueCallBacks;

// developer.apple.com/documentation/corefoundation/kcftypedictionarykeycallbacks
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
// developer.apple.com/documentation/corefoundation/kcftypedictionaryvaluecallbacks
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

// developer.apple.com/documentation/corefoundation/cfdictionarycreate(_:_:_:_:_:_:)
// Swift: (CFAllocator!, UnsafeMutablePointer<UnsafeRawPointer?>!,
// UnsafeMutablePointer<UnsafeRawPointer?>!, CFIndex, UnsafePointer<CFDictionaryKeyCallBacks>!,
// UnsafePointer<CFDictionaryValueCallBacks>!) -> CFDictionary!; Create Rule.
CFDictionaryRef _Null_unspecified CFDictionaryCreate(
    CFAllocatorRef _Null_unspecified allocator, const void* _Null_unspecified* _Null_unspecified keys,
    const void* _Null_unspecified* _Null_unspecified values, CFIndex numValues,
    const CFDictionaryKeyCallBacks* _Null_unspecified keyCallBacks,
    const CFDictionaryValueCallBacks* _Null_unspecified valueCallBacks);

// developer.apple.com/documentation/corefoundation/cfdatacreate(_:_:_:)
// Swift: (CFAllocator!, UnsafePointer<UInt8>!, CFIndex) -> CFData!; a new object or NULL (Create
// Rule: the caller releases it).
CFDataRef _Null_unspecified CFDataCreate(CFAllocatorRef _Null_unspecified allocator,
                                         const UInt8* _Null_unspecified bytes, CFIndex length);

// developer.apple.com/documentation/corefoundation/cfdictionarygetvalue(_:_:)
// Swift: (CFDictionary!, UnsafeRawPointer!) -> UnsafeRawPointer!; NULL when no value has the key
// (Get Rule: the dictionary keeps the value).
const void* _Null_unspecified CFDictionaryGetValue(CFDictionaryRef _Null_unspecified theDict,
                                                   const void* _Null_unspecified key);

// developer.apple.com/documentation/corefoundation/cfgettypeid(_:)
// Swift: (CFTypeRef!) -> CFTypeID; compared with a type's own "GetTypeID" function.
CFTypeID CFGetTypeID(CFTypeRef _Null_unspecified cf);

// developer.apple.com/documentation/corefoundation/cfnumbergettypeid()
// Swift: () -> CFTypeID
CFTypeID CFNumberGetTypeID(void);

// developer.apple.com/documentation/corefoundation/cfnumbergetvalue(_:_:_:)
// Swift: (CFNumber!, CFNumberType, UnsafeMutableRawPointer!) -> Bool; false (and an approximate
// value) when the conversion is lossy or out of range.
Boolean CFNumberGetValue(CFNumberRef _Null_unspecified number, CFNumberType theType,
                         void* _Null_unspecified valuePtr);

// developer.apple.com/documentation/corefoundation/cfrelease
// (not for NULL: the page says a NULL argument crashes the program)
void CFRelease(CFTypeRef _Null_unspecified cf);

// developer.apple.com/documentation/corefoundation/cfmutabledata (what the probe's image
// destination writes into; an NSMutableData bridges to it)
typedef struct __attribute__((objc_bridge_mutable(NSMutableData))) __CFData* CFMutableDataRef;

// developer.apple.com/documentation/corefoundation/cfstr (a macro making a constant CFString of a
// string literal; clang's builtin does what Apple's header has it do)
#define CFSTR(cStr) ((CFStringRef)__builtin___CFStringMakeConstantString("" cStr ""))

#ifdef __cplusplus
}
#endif
