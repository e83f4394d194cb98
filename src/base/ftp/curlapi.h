#pragma once

#include <curl/curl.h>

// The libcurl calls the FTP control makes, in one place, through one table of the library's
// functions. The headless commands link the library (curlapilinked.cpp); the windowed program
// opens it on first use (curlapiloaded.cpp), which of the two an executable gets is chosen in
// CMakeLists.txt.
namespace tolvine::curlapi {

struct Functions
{
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL* h);
    void (*easy_reset)(CURL* h);
    CURLcode (*easy_setopt)(CURL* h, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* h, CURLINFO info, ...);
    CURLcode (*easy_pause)(CURL* h, int bits);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* l, const char* s);
    void (*slist_free_all)(curl_slist* l);
    curl_version_info_data* (*version_info)(CURLversion v);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM* m);
    CURLMcode (*multi_add_handle)(CURLM* m, CURL* h);
    CURLMcode (*multi_remove_handle)(CURLM* m, CURL* h);
    CURLMcode (*multi_perform)(CURLM* m, int* running);
    CURLMcode (*multi_poll)(CURLM* m, curl_waitfd* fds, unsigned int n, int ms, int* ret);
    CURLMcode (*multi_fdset)(CURLM* m, fd_set* r, fd_set* w, fd_set* e, int* max);
    CURLMsg* (*multi_info_read)(CURLM* m, int* left);
};

// The table; the first call may open the library. Never null: when the library cannot be
// opened, its functions fail (no handle, CURLE_FAILED_INIT) and loadError() says why.
const Functions& functions();
// Why the library could not be opened, or null when it is there.
const char* loadError();

inline CURLcode global_init(long flags)
{
    return functions().global_init(flags);
}
inline CURL* easy_init()
{
    return functions().easy_init();
}
inline void easy_cleanup(CURL* h)
{
    if (h)
        functions().easy_cleanup(h);
}
inline void easy_reset(CURL* h)
{
    functions().easy_reset(h);
}
template <class T> CURLcode easy_setopt(CURL* h, CURLoption option, T value)
{
    return functions().easy_setopt(h, option, value);
}
template <class T> CURLcode easy_getinfo(CURL* h, CURLINFO info, T out)
{
    return functions().easy_getinfo(h, info, out);
}
inline CURLcode easy_pause(CURL* h, int bits)
{
    return functions().easy_pause(h, bits);
}
inline const char* easy_strerror(CURLcode code)
{
    return functions().easy_strerror(code);
}
inline curl_slist* slist_append(curl_slist* l, const char* s)
{
    return functions().slist_append(l, s);
}
inline void slist_free_all(curl_slist* l)
{
    if (l)
        functions().slist_free_all(l);
}
inline curl_version_info_data* version_info(CURLversion v)
{
    return functions().version_info(v);
}
inline CURLM* multi_init()
{
    return functions().multi_init();
}
inline CURLMcode multi_cleanup(CURLM* m)
{
    return m ? functions().multi_cleanup(m) : CURLM_OK;
}
inline CURLMcode multi_add_handle(CURLM* m, CURL* h)
{
    return functions().multi_add_handle(m, h);
}
inline CURLMcode multi_remove_handle(CURLM* m, CURL* h)
{
    return functions().multi_remove_handle(m, h);
}
inline CURLMcode multi_perform(CURLM* m, int* running)
{
    return functions().multi_perform(m, running);
}
inline CURLMcode multi_poll(CURLM* m, curl_waitfd* fds, unsigned int n, int ms, int* ret)
{
    return functions().multi_poll(m, fds, n, ms, ret);
}
inline CURLMcode multi_fdset(CURLM* m, fd_set* r, fd_set* w, fd_set* e, int* max)
{
    return functions().multi_fdset(m, r, w, e, max);
}
inline CURLMsg* multi_info_read(CURLM* m, int* left)
{
    return functions().multi_info_read(m, left);
}

} // namespace tolvine::curlapi
