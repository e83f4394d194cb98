#include "base/router/natpmp.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <arpa/inet.h>
#define ENABLE_STRNATPMPERR
#include <functional>
#include <natpmp.h>
#include <sys/select.h>

namespace tolvine::router {

namespace {

QString libraryError(int code)
{
    const char* text = strnatpmperr(code);
    return text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(code);
}

NatPmpAnswer exchange(const std::function<int(natpmp_t*)>& send, std::chrono::milliseconds timeout,
                      natpmpresp_t* response)
{
    NatPmpAnswer answer;
    natpmp_t n;
    int r = initnatpmp(&n, 0, 0);
    if (r < 0) {
        answer.error = QStringLiteral("NAT-PMP: %1").arg(libraryError(r));
        return answer;
    }
    struct Close
    {
        natpmp_t* n;
        ~Close() { closenatpmp(n); }
    } close{&n};
    answer.gateway = QHostAddress(ntohl(n.gateway)).toString();

    r = send(&n);
    if (r < 0) {
        answer.error = QStringLiteral("NAT-PMP to %1: %2").arg(answer.gateway, libraryError(r));
        return answer;
    }
    QElapsedTimer clock;
    clock.start();
    do {
        const qint64 left = timeout.count() - clock.elapsed();
        if (left <= 0) {
            answer.error = QStringLiteral("the gateway %1 did not answer NAT-PMP within %2 s")
                               .arg(answer.gateway)
                               .arg(double(timeout.count()) / 1000.0);
            return answer;
        }
        timeval wait{};
        getnatpmprequesttimeout(&n, &wait);
        const qint64 waitMs = qMin<qint64>(left, wait.tv_sec * 1000 + wait.tv_usec / 1000);
        wait.tv_sec = waitMs / 1000;
        wait.tv_usec = (waitMs % 1000) * 1000;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(n.s, &fds);
        select(n.s + 1, &fds, nullptr, nullptr, &wait);
        r = readnatpmpresponseorretry(&n, response);
    } while (r == NATPMP_TRYAGAIN);
    if (r < 0) {
        answer.error = QStringLiteral("the gateway %1 refused NAT-PMP: %2")
                           .arg(answer.gateway, libraryError(r));
        return answer;
    }
    answer.ok = true;
    return answer;
}

} // namespace

NatPmpAnswer natPmpPublicAddress(std::chrono::milliseconds timeout)
{
    natpmpresp_t response{};
    NatPmpAnswer answer =
        exchange([](natpmp_t* n) { return sendpublicaddressrequest(n); }, timeout, &response);
    if (answer.ok) {
        if (response.type != NATPMP_RESPTYPE_PUBLICADDRESS) {
            answer.ok = false;
            answer.error = QStringLiteral("the gateway %1 answered NAT-PMP with something else")
                               .arg(answer.gateway);
        } else {
            answer.publicAddress =
                QHostAddress(ntohl(response.pnu.publicaddress.addr.s_addr)).toString();
        }
    }
    return answer;
}

NatPmpAnswer natPmpMapTcp(int internalPort, int externalPort, int lifetimeSeconds,
                          std::chrono::milliseconds timeout)
{
    natpmpresp_t response{};
    NatPmpAnswer answer = exchange(
        [&](natpmp_t* n) {
            return sendnewportmappingrequest(n, NATPMP_PROTOCOL_TCP, uint16_t(internalPort),
                                             uint16_t(externalPort), uint32_t(lifetimeSeconds));
        },
        timeout, &response);
    if (answer.ok) {
        if (response.type != NATPMP_RESPTYPE_TCPPORTMAPPING ||
            response.pnu.newportmapping.privateport != internalPort) {
            answer.ok = false;
            answer.error = QStringLiteral("the gateway %1 answered the NAT-PMP mapping with "
                                          "something else")
                               .arg(answer.gateway);
        } else {
            answer.publicPort = response.pnu.newportmapping.mappedpublicport;
            answer.lifetimeSeconds = int(response.pnu.newportmapping.lifetime);
        }
    }
    return answer;
}

} // namespace tolvine::router
