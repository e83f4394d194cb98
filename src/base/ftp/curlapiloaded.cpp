// The libcurl table for the windowed program: the library is opened when the FTP control first
// needs it. libcurl and what it loads (TLS, Kerberos, SSH, IDN libraries) add a quarter to the
// peak memory of the setup window at start-up and about a tenth to its time, measured on Xvfb
// (xcb) by scripts/bench browser; the setup window itself never needs them.

#include "base/ftp/curlapi.h"

#include <dlfcn.h>
#include <mutex>
#include <string>

namespace tolvine::curlapi {

namespace {

// The library's name with the ABI this program was built against.
constexpr const char* kLibrary = "libcurl.so.4";

std::string openError;

// What the table holds when the library cannot be opened: every call fails.
CURLcode noGlobalInit(long)
{
    return CURLE_FAILED_INIT;
}
CURL* noEasyInit()
{
    return nullptr;
}
void noEasy(CURL*) {}
CURLcode noSetopt(CURL*, CURLoption, ...)
{
    return CURLE_FAILED_INIT;
}
CURLcode noGetinfo(CURL*, CURLINFO, ...)
{
    return CURLE_FAILED_INIT;
}
CURLcode noPause(CURL*, int)
{
    return CURLE_FAILED_INIT;
}
const char* noStrerror(CURLcode)
{
    return "the FTP library (libcurl) could not be loaded";
}
curl_slist* noSlistAppend(curl_slist*, const char*)
{
    return nullptr;
}
void noSlistFree(curl_slist*) {}
curl_version_info_data* noVersionInfo(CURLversion)
{
    return nullptr;
}
CURLM* noMultiInit()
{
    return nullptr;
}
CURLMcode noMulti(CURLM*)
{
    return CURLM_BAD_HANDLE;
}
CURLMcode noMultiHandle(CURLM*, CURL*)
{
    return CURLM_BAD_HANDLE;
}
CURLMcode noMultiPerform(CURLM*, int*)
{
    return CURLM_BAD_HANDLE;
}
CURLMcode noMultiPoll(CURLM*, curl_waitfd*, unsigned int, int, int*)
{
    return CURLM_BAD_HANDLE;
}
CURLMcode noMultiFdset(CURLM*, fd_set*, fd_set*, fd_set*, int*)
{
    return CURLM_BAD_HANDLE;
}
CURLMsg* noMultiInfoRead(CURLM*, int*)
{
    return nullptr;
}

const Functions kUnavailable = {
    noGlobalInit,   noEasyInit,  noEasy,       noEasy,          noSetopt,
    noGetinfo,      noPause,     noStrerror,   noSlistAppend,   noSlistFree,
    noVersionInfo,  noMultiInit, noMulti,      noMultiHandle,   noMultiHandle,
    noMultiPerform, noMultiPoll, noMultiFdset, noMultiInfoRead,
};

Functions loaded;
const Functions* table = &kUnavailable;

template <class F> bool resolve(void* library, const char* name, F& into)
{
    into = reinterpret_cast<F>(::dlsym(library, name));
    if (!into)
        openError = std::string(kLibrary) + " has no " + name;
    return into != nullptr;
}

void open()
{
    // Kept open for the rest of the run: handles live until the program ends.
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        openError = why ? why : kLibrary;
        return;
    }
    Functions f{};
    const bool all = resolve(library, "curl_global_init", f.global_init) &&
                     resolve(library, "curl_easy_init", f.easy_init) &&
                     resolve(library, "curl_easy_cleanup", f.easy_cleanup) &&
                     resolve(library, "curl_easy_reset", f.easy_reset) &&
                     resolve(library, "curl_easy_setopt", f.easy_setopt) &&
                     resolve(library, "curl_easy_getinfo", f.easy_getinfo) &&
                     resolve(library, "curl_easy_pause", f.easy_pause) &&
                     resolve(library, "curl_easy_strerror", f.easy_strerror) &&
                     resolve(library, "curl_slist_append", f.slist_append) &&
                     resolve(library, "curl_slist_free_all", f.slist_free_all) &&
                     resolve(library, "curl_version_info", f.version_info) &&
                     resolve(library, "curl_multi_init", f.multi_init) &&
                     resolve(library, "curl_multi_cleanup", f.multi_cleanup) &&
                     resolve(library, "curl_multi_add_handle", f.multi_add_handle) &&
                     resolve(library, "curl_multi_remove_handle", f.multi_remove_handle) &&
                     resolve(library, "curl_multi_perform", f.multi_perform) &&
                     resolve(library, "curl_multi_poll", f.multi_poll) &&
                     resolve(library, "curl_multi_fdset", f.multi_fdset) &&
                     resolve(library, "curl_multi_info_read", f.multi_info_read);
    if (!all) {
        ::dlclose(library);
        return;
    }
    loaded = f;
    table = &loaded;
}

std::once_flag once;

} // namespace

const Functions& functions()
{
    std::call_once(once, open);
    return *table;
}

const char* loadError()
{
    std::call_once(once, open);
    return table == &kUnavailable ? openError.c_str() : nullptr;
}

} // namespace tolvine::curlapi
