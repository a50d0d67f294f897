#include "platform/http/curl_library.hpp"

#include "support/loaded_library.hpp"

namespace sonovel::http {

namespace {

bool resolveAll(void* handle, CurlLibrary& curl) {
  return resolveSymbol(handle, "curl_global_init", curl.global_init) &&
         resolveSymbol(handle, "curl_easy_strerror", curl.easy_strerror) &&
         resolveSymbol(handle, "curl_easy_init", curl.easy_init) &&
         resolveSymbol(handle, "curl_easy_setopt", curl.easy_setopt) &&
         resolveSymbol(handle, "curl_easy_cleanup", curl.easy_cleanup) &&
         resolveSymbol(handle, "curl_multi_init", curl.multi_init) &&
         resolveSymbol(handle, "curl_multi_add_handle", curl.multi_add_handle) &&
         resolveSymbol(handle, "curl_multi_remove_handle", curl.multi_remove_handle) &&
         resolveSymbol(handle, "curl_multi_perform", curl.multi_perform) &&
         resolveSymbol(handle, "curl_multi_poll", curl.multi_poll) &&
         resolveSymbol(handle, "curl_multi_info_read", curl.multi_info_read) &&
         resolveSymbol(handle, "curl_multi_cleanup", curl.multi_cleanup);
}

}  // namespace

const CurlLibrary* CurlLibrary::load() {
#ifdef __APPLE__
  // The system's own copy, by its full path (since macOS 11 it sits in dyld's shared cache, where
  // dlopen finds it by that path): a leaf name lets dyld take a copy found earlier on its search
  // path (the working folder, ~/lib, /usr/local/lib), which the hardened runtime's library
  // validation refuses.
  return loadLibraryOnce<CurlLibrary>("/usr/lib/libcurl.4.dylib", resolveAll);
#else
  return loadLibraryOnce<CurlLibrary>("libcurl.so.4", resolveAll);
#endif
}

}  // namespace sonovel::http
