/*
 * Loads libcurl at run time, on first use, and looks up its functions by name into one table. Both
 * public functions go through the same cached result, so whichever is called first does the
 * loading. A caller must see available() return true before calling through api(), whose pointers
 * may be null after a failure.
 */
#include "transfer/curlapi.h"

#include <QLibrary>

#include <mutex>

namespace tolvine::curlapi {

namespace {

struct Loaded
{
    Functions functions{};
    bool ok = false;
    QString why;
};

// The cast is unchecked: F is deduced from the slot, so the slot's declared type must match the
// real signature of the named function.
template <class F>
bool resolve(QLibrary& lib, const char* name, F& slot)
{
    slot = reinterpret_cast<F>(lib.resolve(name));
    return slot != nullptr;
}

Loaded load()
{
    Loaded l;
    static QLibrary lib;
    // Version 4 is tried first, then -1, which means no version: on Linux libcurl.so.4, then plain
    // libcurl.so.
    for (const auto& [name, version] : {std::pair{"curl", 4}, std::pair{"curl", -1}}) {
        lib.setFileNameAndVersion(QString::fromLatin1(name), version);
        if (lib.load())
            break;
    }
    if (!lib.isLoaded()) {
        l.why = QStringLiteral("libcurl could not be loaded: %1").arg(lib.errorString());
        return l;
    }
    Functions& f = l.functions;
    // The chain stops at the first missing name, leaving the later slots null and the library's
    // error text about that name for the message below.
    const bool all = resolve(lib, "curl_global_init", f.global_init) &&
                     resolve(lib, "curl_easy_init", f.easy_init) &&
                     resolve(lib, "curl_easy_cleanup", f.easy_cleanup) &&
                     resolve(lib, "curl_easy_reset", f.easy_reset) &&
                     resolve(lib, "curl_easy_setopt", f.easy_setopt) &&
                     resolve(lib, "curl_easy_getinfo", f.easy_getinfo) &&
                     resolve(lib, "curl_easy_pause", f.easy_pause) &&
                     resolve(lib, "curl_easy_strerror", f.easy_strerror) &&
                     resolve(lib, "curl_slist_append", f.slist_append) &&
                     resolve(lib, "curl_slist_free_all", f.slist_free_all) &&
                     resolve(lib, "curl_version_info", f.version_info) &&
                     resolve(lib, "curl_multi_init", f.multi_init) &&
                     resolve(lib, "curl_multi_cleanup", f.multi_cleanup) &&
                     resolve(lib, "curl_multi_add_handle", f.multi_add_handle) &&
                     resolve(lib, "curl_multi_remove_handle", f.multi_remove_handle) &&
                     resolve(lib, "curl_multi_perform", f.multi_perform) &&
                     resolve(lib, "curl_multi_poll", f.multi_poll) &&
                     resolve(lib, "curl_multi_fdset", f.multi_fdset) &&
                     resolve(lib, "curl_multi_info_read", f.multi_info_read);
    if (!all) {
        l.why = QStringLiteral("libcurl is too old: %1").arg(lib.errorString());
        return l;
    }
    l.ok = true;
    return l;
}

const Loaded& loaded()
{
    static std::once_flag once;
    static Loaded l;
    // Threads arriving together wait for the one load. A failure is kept too, so a later call
    // doesn't try again.
    std::call_once(once, [] { l = load(); });
    return l;
}

} // namespace

bool available(QString* why)
{
    const Loaded& l = loaded();
    // On success the caller's text is left untouched.
    if (!l.ok && why)
        *why = l.why;
    return l.ok;
}

const Functions& api() { return loaded().functions; }

} // namespace tolvine::curlapi
