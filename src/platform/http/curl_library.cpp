#include "platform/http/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace sonovel {

namespace {

template <class Function>
bool resolve(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

bool resolveAll(void* handle, CurlLibrary& curl) {
  return resolve(handle, "curl_global_init", curl.global_init) &&
         resolve(handle, "curl_easy_strerror", curl.easy_strerror) &&
         resolve(handle, "curl_easy_init", curl.easy_init) &&
         resolve(handle, "curl_easy_setopt", curl.easy_setopt) &&
         resolve(handle, "curl_easy_cleanup", curl.easy_cleanup) &&
         resolve(handle, "curl_multi_init", curl.multi_init) &&
         resolve(handle, "curl_multi_add_handle", curl.multi_add_handle) &&
         resolve(handle, "curl_multi_remove_handle", curl.multi_remove_handle) &&
         resolve(handle, "curl_multi_perform", curl.multi_perform) &&
         resolve(handle, "curl_multi_poll", curl.multi_poll) &&
         resolve(handle, "curl_multi_wakeup", curl.multi_wakeup) &&
         resolve(handle, "curl_multi_info_read", curl.multi_info_read) &&
         resolve(handle, "curl_multi_cleanup", curl.multi_cleanup) &&
         resolve(handle, "curl_url", curl.url) && resolve(handle, "curl_url_set", curl.url_set) &&
         resolve(handle, "curl_url_cleanup", curl.url_cleanup);
}

}  // namespace

const CurlLibrary* CurlLibrary::load() {
  static std::once_flag once;
  static CurlLibrary library;
  static const CurlLibrary* loaded = nullptr;
  std::call_once(once, [] {
    // Local symbols: nothing else in the process binds to libcurl's or its dependencies' names.
    // The library is never closed; its global state lives until the process ends.
#ifdef __APPLE__
    void* handle = dlopen("libcurl.4.dylib", RTLD_NOW | RTLD_LOCAL);
#else
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
#endif
    if (!handle) return;
    if (resolveAll(handle, library)) {
      loaded = &library;
    } else {
      dlclose(handle);
    }
  });
  return loaded;
}

}  // namespace sonovel
