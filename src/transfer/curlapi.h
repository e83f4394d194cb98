#pragma once

#include <curl/curl.h>

#include <QString>

// libcurl is opened on the first FTP call, not at program start: the setup window and the
// browser never pay for it and the two dozen libraries it brings along.
namespace tolvine::curlapi {

// Opens libcurl once; false (with the reason) when it can't be found.
bool available(QString* why = nullptr);

struct Functions
{
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    void (*easy_reset)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_pause)(CURL*, int);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    curl_version_info_data* (*version_info)(CURLversion);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
    CURLMcode (*multi_fdset)(CURLM*, fd_set*, fd_set*, fd_set*, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
};

// Only valid once available() has returned true.
const Functions& api();

inline CURLcode global_init(long flags) { return available() ? api().global_init(flags) : CURLE_FAILED_INIT; }
inline CURL* easy_init() { return available() ? api().easy_init() : nullptr; }
inline void easy_cleanup(CURL* h) { if (h) api().easy_cleanup(h); }
inline void easy_reset(CURL* h) { api().easy_reset(h); }
template <class T>
CURLcode easy_setopt(CURL* h, CURLoption option, T value) { return api().easy_setopt(h, option, value); }
template <class T>
CURLcode easy_getinfo(CURL* h, CURLINFO info, T out) { return api().easy_getinfo(h, info, out); }
inline CURLcode easy_pause(CURL* h, int bits) { return api().easy_pause(h, bits); }
inline const char* easy_strerror(CURLcode code) { return available() ? api().easy_strerror(code) : "libcurl is not available"; }
inline curl_slist* slist_append(curl_slist* l, const char* s) { return available() ? api().slist_append(l, s) : nullptr; }
inline void slist_free_all(curl_slist* l) { if (l) api().slist_free_all(l); }
inline curl_version_info_data* version_info(CURLversion v) { return available() ? api().version_info(v) : nullptr; }
inline CURLM* multi_init() { return available() ? api().multi_init() : nullptr; }
inline CURLMcode multi_cleanup(CURLM* m) { return m ? api().multi_cleanup(m) : CURLM_OK; }
inline CURLMcode multi_add_handle(CURLM* m, CURL* h) { return api().multi_add_handle(m, h); }
inline CURLMcode multi_remove_handle(CURLM* m, CURL* h) { return api().multi_remove_handle(m, h); }
inline CURLMcode multi_perform(CURLM* m, int* running) { return api().multi_perform(m, running); }
inline CURLMcode multi_poll(CURLM* m, curl_waitfd* fds, unsigned int n, int ms, int* ret) { return api().multi_poll(m, fds, n, ms, ret); }
inline CURLMcode multi_fdset(CURLM* m, fd_set* r, fd_set* w, fd_set* e, int* max) { return api().multi_fdset(m, r, w, e, max); }
inline CURLMsg* multi_info_read(CURLM* m, int* left) { return api().multi_info_read(m, left); }

} // namespace tolvine::curlapi
