// The blocks runtime header GNUstep's headers include when the compiler has blocks
// (GNUstepBase/GSVersionMacros.h). It belongs to the GNUstep Objective-C runtime (libobjc2),
// which Debian does not ship; GCC's runtime has no blocks. Debian's blocks runtime
// (libblocksruntime-dev, <Block.h>) serves in its place; without it, its two functions are
// declared here as the blocks runtime declares them, which is enough for a check that links
// nothing.
#pragma once

#if __has_include(<Block.h>)
#include <Block.h>
#else
#ifdef __cplusplus
extern "C" {
#endif
void* _Block_copy(const void* block);
void _Block_release(const void* block);
#ifdef __cplusplus
}
#endif
#define Block_copy(block) ((__typeof(block))_Block_copy((const void*)(block)))
#define Block_release(block) _Block_release((const void*)(block))
#endif
