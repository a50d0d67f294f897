// expect: requires a bridged cast
// ARC is on: an object handed to CoreFoundation without saying who owns it is refused, as by
// Apple's clang.
#import <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>

CFDataRef borrowed(NSData* data) {
  return (CFDataRef)data;
}
