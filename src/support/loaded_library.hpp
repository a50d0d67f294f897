#pragma once

#include <dlfcn.h>

#include <mutex>

namespace sonovel {

// Sets `function` to the symbol `name` of the loaded library `handle`; false when it is missing.
template <class Function>
bool resolveSymbol(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

// Loads the shared library `file` on the first call and fills a `Table` of its functions through
// `resolveAll`; every later call answers the same. Null when the library or one of its functions is
// missing. Local symbols: nothing else in the process binds to the library's or its dependencies'
// names. A library that loaded is never closed: its global state lives until the process ends.
// Safe from any thread.
template <class Table>
const Table* loadLibraryOnce(const char* file, bool (*resolveAll)(void*, Table&)) {
  static std::once_flag once;
  static Table table;
  static const Table* loaded = nullptr;
  std::call_once(once, [&] {
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    if (resolveAll(handle, table)) {
      loaded = &table;
    } else {
      dlclose(handle);
    }
  });
  return loaded;
}

}  // namespace sonovel
