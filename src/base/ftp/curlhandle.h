#pragma once

#include "base/ftp/curlapi.h"

#include <QByteArray>
#include <QList>
#include <memory>

namespace tolvine {

// libcurl handles that clean up after themselves on every path.

// Initialises libcurl once for the process, before the first handle.
void ensureCurlInitialised();

struct CurlEasyDeleter
{
    void operator()(CURL* h) const { curlapi::easy_cleanup(h); }
};
struct CurlMultiDeleter
{
    void operator()(CURLM* h) const { curlapi::multi_cleanup(h); }
};
struct CurlSlistDeleter
{
    void operator()(curl_slist* l) const { curlapi::slist_free_all(l); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

inline CurlSlist makeSlist(const QList<QByteArray>& lines)
{
    curl_slist* list = nullptr;
    for (const QByteArray& line : lines) {
        curl_slist* grown = curlapi::slist_append(list, line.constData());
        if (!grown) {
            curlapi::slist_free_all(list);
            return CurlSlist();
        }
        list = grown;
    }
    return CurlSlist(list);
}

} // namespace tolvine
