#pragma once

#include <curl/curl.h>

namespace sonovel::http {

// The libcurl functions the http backend calls, resolved from libcurl.so.4 at run time. The agent
// does not link libcurl: loading it and the TLS, Kerberos and LDAP libraries it pulls in costs
// most of the agent's start-up time and several MiB of memory, which only the first artwork
// download should pay. The header still gives the types and constants.
//
// Thread-safe: load() may be called from any thread (the agent calls it on the transfers' worker);
// the table it returns never changes.
struct CurlLibrary {
  // Loads libcurl on the first call; later calls return the same answer. Null when libcurl or one
  // of these functions is missing: the agent then runs on without artwork.
  static const CurlLibrary* load();

  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
};

}  // namespace sonovel::http
