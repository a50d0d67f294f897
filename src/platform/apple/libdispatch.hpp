#pragma once

// libdispatch's headers test for features only clang announces; gcc, which builds the Linux
// composition, has none of them (and no blocks: only the *_f functions are used here).
#ifndef __has_feature
#define __has_feature(feature) 0
#endif
#ifndef __has_extension
#define __has_extension(extension) 0
#endif
#include <dispatch/dispatch.h>
