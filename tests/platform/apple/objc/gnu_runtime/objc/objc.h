// GCC's Objective-C runtime header, read by clang in its GNUstep runtime mode.
//
// Debian's GNUstep is built on GCC's runtime (libobjc), the only Objective-C runtime Debian ships.
// clang refuses ARC for that runtime ("-fobjc-arc is not supported on platforms using the legacy
// runtime"), and in the runtime modes where it allows ARC it refuses one inline function of GCC's
// runtime.h, object_getClass, which reads a member through `id` (clang's `id` is an opaque
// built-in type, GCC's is a plain struct pointer). While GCC's own headers are read, `id` is
// renamed to a plain struct pointer type, which is what GCC means by it; everything else
// (GNUstep's headers, ours) sees clang's `id`. Only declarations are checked this way: nothing is
// linked against this runtime.
#pragma push_macro("id")
#undef id
#define id sonovel_gnu_runtime_id
#include_next <objc/objc.h>
#pragma pop_macro("id")
