/*
 * Thin wrappers that pass their arguments straight to libcurl and hand back its results, keeping
 * no state of their own. The cleanup and list-freeing ones also accept null, so callers can
 * release a handle that was never made.
 */
#pragma once

#include <curl/curl.h>

// The libcurl calls the FTP control makes, in one place, so a test build or a port can see at a
// glance what the control needs of the library.
namespace tolvine::curlapi {

inline CURLcode global_init(long flags) { return curl_global_init(flags); }
inline CURL* easy_init() { return curl_easy_init(); }
inline void easy_cleanup(CURL* h) { if (h) curl_easy_cleanup(h); }
inline void easy_reset(CURL* h) { curl_easy_reset(h); }
// The libcurl call is variadic, so value goes through with exactly the type T: an option that
// takes a long needs 1L, not 1.
template <class T>
CURLcode easy_setopt(CURL* h, CURLoption option, T value) { return curl_easy_setopt(h, option, value); }
// Variadic as well: out must point to the very type that info writes.
template <class T>
CURLcode easy_getinfo(CURL* h, CURLINFO info, T out) { return curl_easy_getinfo(h, info, out); }
inline CURLcode easy_pause(CURL* h, int bits) { return curl_easy_pause(h, bits); }
inline const char* easy_strerror(CURLcode code) { return curl_easy_strerror(code); }
// Null means failure and leaves the old list allocated, so keep the old pointer until the result
// is checked.
inline curl_slist* slist_append(curl_slist* l, const char* s) { return curl_slist_append(l, s); }
inline void slist_free_all(curl_slist* l) { if (l) curl_slist_free_all(l); }
inline curl_version_info_data* version_info(CURLversion v) { return curl_version_info(v); }
inline CURLM* multi_init() { return curl_multi_init(); }
inline CURLMcode multi_cleanup(CURLM* m) { return m ? curl_multi_cleanup(m) : CURLM_OK; }
inline CURLMcode multi_add_handle(CURLM* m, CURL* h) { return curl_multi_add_handle(m, h); }
inline CURLMcode multi_remove_handle(CURLM* m, CURL* h) { return curl_multi_remove_handle(m, h); }
inline CURLMcode multi_perform(CURLM* m, int* running) { return curl_multi_perform(m, running); }
inline CURLMcode multi_poll(CURLM* m, curl_waitfd* fds, unsigned int n, int ms, int* ret) { return curl_multi_poll(m, fds, n, ms, ret); }
inline CURLMcode multi_fdset(CURLM* m, fd_set* r, fd_set* w, fd_set* e, int* max) { return curl_multi_fdset(m, r, w, e, max); }
// The message belongs to the multi handle; copy what is needed before removing or cleaning up its
// easy handle.
inline CURLMsg* multi_info_read(CURLM* m, int* left) { return curl_multi_info_read(m, left); }

} // namespace tolvine::curlapi
