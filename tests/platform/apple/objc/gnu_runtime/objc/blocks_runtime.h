// The blocks runtime header GNUstep's headers include when the compiler has blocks
// (GNUstepBase/GSVersionMacros.h). It belongs to the GNUstep Objective-C runtime (libobjc2),
// which Debian does not ship; GCC's runtime has no blocks. Declared here as the blocks runtime
// declares them (clang's language extension of blocks, and on a Mac <Block.h>); nothing calls or
// links them.
#pragma once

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
