// The libcurl table for executables that link the library: the headless commands, the tests.

#include "base/ftp/curlapi.h"

namespace tolvine::curlapi {

const Functions& functions()
{
    static const Functions table = {
        curl_global_init,   curl_easy_init,        curl_easy_cleanup,        curl_easy_reset,
        curl_easy_setopt,   curl_easy_getinfo,     curl_easy_pause,          curl_easy_strerror,
        curl_slist_append,  curl_slist_free_all,   curl_version_info,        curl_multi_init,
        curl_multi_cleanup, curl_multi_add_handle, curl_multi_remove_handle, curl_multi_perform,
        curl_multi_poll,    curl_multi_fdset,      curl_multi_info_read,
    };
    return table;
}

const char* loadError()
{
    return nullptr;
}

} // namespace tolvine::curlapi
