// expect: [-Werror,-Wunused-variable]
// Warnings are errors in the check, as the test command treats them.
#import <Foundation/Foundation.h>

void unused() {
  NSString* title = @"title";
}
