// GCC's runtime.h, read with GCC's meaning of `id`: see objc.h beside this file.
#pragma push_macro("id")
#undef id
#define id sonovel_gnu_runtime_id
#include_next <objc/runtime.h>
#pragma pop_macro("id")
