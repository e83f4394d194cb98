/*
 * Runs libcurl's global set-up once, even when several threads ask together.
 */
#include "base/ftp/curlhandle.h"

#include <mutex>

namespace tolvine {

void ensureCurlInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curlapi::global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace tolvine
