#pragma once

// Host lookups and header-only GETs on Qt Network for the HTTP request control
// (base/net/qtinetcontrol.cpp), behind a plain interface: callbacks instead of signals, so the
// control's waiting logic is kept apart from Qt Network's objects.

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace tolvine::network {

struct GetCallbacks
{
    // The final answer's headers are in: any HTTP status, 404 and 500 included. The body is not
    // read.
    std::function<void()> answered;
    // No answer came, or the redirects went on too long or to a less safe address.
    std::function<void(const QString& text)> failed;
};

// Callbacks run from the event loop, never from within the call that starts the work, and
// never once the work is aborted or the backend is gone.
class Backend
{
public:
    virtual ~Backend() {}
    // Resolves the host; done gets found false and the system's text (may be empty) on failure.
    // Returns an id for abortLookup.
    virtual int lookupHost(const QString& host,
                           std::function<void(bool found, const QString& error)> done) = 0;
    virtual void abortLookup(int id) = 0;
    // Sends a GET that follows at most maxRedirects redirects, none to a less safe address.
    // Returns an id for endRequest.
    virtual int get(const QUrl& url, int maxRedirects, const QString& userAgent,
                    GetCallbacks callbacks) = 0;
    // Stops the request if it still runs and lets it go; no callback of it runs after this.
    virtual void endRequest(int id) = 0;
};

// The Qt Network backend (base/net/networkbackend.cpp).
std::unique_ptr<Backend> createBackend();

} // namespace tolvine::network
