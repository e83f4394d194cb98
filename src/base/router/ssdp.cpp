/*
 * Searches the LAN for an Internet gateway by SSDP and blocks the caller until a usable answer,
 * the timeout or a stop. discoverGateway() sends its searches from one UDP socket, then runs a
 * local event loop in which drain() reads the answers and hands each to usableLocation(). An
 * answer that check refuses is counted and the search goes on. The first one it accepts fills the
 * result and ends the loop. Because the loop is nested, other events of the calling thread are
 * handled meanwhile.
 */
#include "base/router/ssdp.h"

#include "base/system/stopcheck.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>

namespace tolvine::router {

namespace {

const QHostAddress kGroup(QStringLiteral("239.255.255.250"));
// A datagram larger than this is no SSDP answer; it is read and dropped whole.
constexpr qint64 kMaxDatagram = 2048;

// MX: 1 lets devices delay their answer by up to one second, so a timeout at or below that may
// miss some. The empty line at the end closes the request.
QByteArray searchFor(const QByteArray& target, quint16 port)
{
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:" +
           QByteArray::number(port) +
           "\r\n"
           "MAN: \"ssdp:discover\"\r\n"
           "MX: 1\r\n"
           "ST: " +
           target + "\r\n\r\n";
}

// The LOCATION of an answer, when the answer is one and the location is on the sender.
QUrl usableLocation(const QByteArray& datagram, const QHostAddress& sender)
{
    if (!datagram.startsWith("HTTP/1.1 200") && !datagram.startsWith("HTTP/1.0 200"))
        return {};
    for (const QByteArray& rawLine : datagram.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        const qsizetype colon = line.indexOf(':');
        // The first LOCATION header decides: if it is unusable, the answer is refused without
        // looking for another.
        if (colon <= 0 || line.left(colon).trimmed().toLower() != "location")
            continue;
        const QUrl url(QString::fromLatin1(line.mid(colon + 1).trimmed()), QUrl::StrictMode);
        // A URL without a port counts as port 80; an explicit port 0 is refused.
        if (!url.isValid() || url.scheme() != QLatin1String("http") || url.port(80) <= 0)
            return {};
        QHostAddress host;
        // setAddress() takes literal addresses only, so a host name is refused and never looked
        // up. The tolerant comparison lets an IPv4 address match its IPv6-mapped form, such as
        // ::ffff:192.168.1.1.
        if (!host.setAddress(url.host()) || !host.isEqual(sender, QHostAddress::TolerantConversion))
            return {};
        return url;
    }
    return {};
}

} // namespace

SsdpResult discoverGateway(const SsdpLimits& limits)
{
    SsdpResult result;
    QUdpSocket socket;
    // Port 0 lets the system choose a free port; the answers come back to it directly, not to the
    // group.
    if (!socket.bind(QHostAddress::AnyIPv4, 0)) {
        result.error = QStringLiteral("no socket for the discovery: %1").arg(socket.errorString());
        return result;
    }
    socket.setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(2));
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(64 * 1024));
    int sent = 0;
    // Asks for both versions of the device type. One search sent is enough to go on.
    for (const QByteArray& target :
         {QByteArray("urn:schemas-upnp-org:device:InternetGatewayDevice:1"),
          QByteArray("urn:schemas-upnp-org:device:InternetGatewayDevice:2")}) {
        if (socket.writeDatagram(searchFor(target, limits.port), kGroup, limits.port) > 0)
            ++sent;
    }
    if (sent == 0) {
        result.error = QStringLiteral("could not ask the LAN for a UPnP gateway: %1")
                           .arg(socket.errorString());
        return result;
    }

    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto drain = [&] {
        // A flood keeps the socket readable for ever: the clock ends the reading, not silence.
        while (socket.hasPendingDatagrams() && !result.found) {
            if (clock.hasExpired(limits.timeout.count())) {
                loop.quit();
                return;
            }
            const QNetworkDatagram datagram = socket.receiveDatagram(kMaxDatagram);
            const QUrl location = usableLocation(datagram.data(), datagram.senderAddress());
            if (location.isEmpty()) {
                ++result.ignored;
                continue;
            }
            result.found = true;
            // The host is known to be a literal address here, because usableLocation() has
            // compared it with the sender.
            result.gateway = QHostAddress(location.host());
            result.location = location;
        }
        if (result.found)
            loop.quit();
    };
    QObject::connect(&socket, &QUdpSocket::readyRead, &loop, drain);
    if (limits.stop)
        QObject::connect(limits.stop, &StopCheck::stopRequested, &loop, &QEventLoop::quit);
    deadline.start(limits.timeout);
    // A stop requested before the connection above was made sends no further signal, and a quit()
    // before exec() has no effect, so the state is asked directly.
    if (!(limits.stop && limits.stop->requested()))
        loop.exec();
    // A gateway that was already found wins over a stop that came at the same time.
    if (!result.found && limits.stop && limits.stop->requested()) {
        result.stopped = true;
        result.error = QStringLiteral("stopped");
    } else if (!result.found) {
        // Milliseconds are shown as seconds with a fraction where needed: 2000 gives "2", 1500
        // gives "1.5".
        result.error = result.ignored > 0
                           ? QStringLiteral("no usable UPnP gateway answered within %1 s (%2 "
                                            "answers ignored)")
                                 .arg(double(limits.timeout.count()) / 1000.0)
                                 .arg(result.ignored)
                           : QStringLiteral("no UPnP gateway answered within %1 s")
                                 .arg(double(limits.timeout.count()) / 1000.0);
    }
    return result;
}

} // namespace tolvine::router
