#pragma once

// The plain C++ face of the network module (libtolvine_network), which the HTTP request control
// loads on its first web request, so that start-up and the setup window never load Qt Network.
// Neither side passes Qt objects of its own across (no signals, no moc).

#include <QString>
#include <QUrl>

#include <functional>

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

// The module's one export; the number in its name changes with any change of this header.
using CreateBackend = Backend* (*)();
inline constexpr const char* kCreateBackendSymbol = "tolvine_network_create_backend_v1";
inline constexpr const char* kModuleName = "tolvine_network";

} // namespace tolvine::network
