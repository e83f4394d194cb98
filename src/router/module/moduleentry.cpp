#include "router/router.h"
#include "router/routermodule.h"

#include <exception>

// The router module's entry; its name is kPublicAddressSymbol in router/routermodule.h.
extern "C" Q_DECL_EXPORT bool tolvine_router_public_address_v1(QString* address, QString* error)
{
    // Nothing may unwind across the C entry into the program.
    try {
        tolvine::router::Router router;
        const tolvine::router::PublicAddress answer = router.publicAddress();
        if (answer.ok) {
            *address = answer.checked.address;
            return true;
        }
        *error = answer.error;
    } catch (const std::exception& e) {
        *error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        *error = QStringLiteral("unexpected failure");
    }
    return false;
}
