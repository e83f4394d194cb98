/*
 * Asks the default gateway for its public address or for a TCP mapping, one UDP socket per
 * request. Both public functions build the request bytes and hand them to exchange(), which
 * resends them in a local event loop and passes what came back through checkAnswer(). They read
 * fields at fixed offsets only once the answer is ok, because that check is what keeps the reads
 * within the reply. No state outlives a call; while one waits, its thread goes on handling other
 * events.
 */
#include "base/router/natpmp.h"

#include "base/address/localaddress.h"
#include "base/system/stopcheck.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>
#include <limits>

namespace tolvine::router {

namespace {

constexpr quint16 kNatPmpPort = 5351;
constexpr int kOpPublicAddress = 0;
constexpr int kOpMapTcp = 2;
// Whole answers in bytes: the address fills bytes 8 to 11 of the first, the lifetime bytes 12 to
// 15 of the second. Reading a field beyond these needs a larger length here.
constexpr qsizetype kPublicAddressLength = 12;
constexpr qsizetype kMappingLength = 16;
// The first resend comes after this, each next one after twice as long.
constexpr int kFirstResendMs = 250;

QString resultText(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("unsupported version");
    case 2:
        return QStringLiteral("not authorized or refused");
    case 3:
        return QStringLiteral("network failure");
    case 4:
        return QStringLiteral("out of resources");
    case 5:
        return QStringLiteral("unsupported opcode");
    default:
        return QStringLiteral("result code %1").arg(code);
    }
}

// Why this datagram is no answer to the request of this opcode and length, or empty when it
// is one.
QString checkAnswer(const QByteArray& d, int opcode, qsizetype length)
{
    // Through quint8 because char may be signed: the answer to a mapping carries 128 + 2 = 130,
    // which a signed char would give as -126.
    const auto byte = [&d](qsizetype i) { return int(quint8(d.at(i))); };
    // Four bytes hold the version, the opcode and the result code, all that is read before the
    // exact length is known to be right.
    if (d.size() < 4)
        return QStringLiteral("a NAT-PMP answer of %1 bytes, too short to read").arg(d.size());
    if (byte(0) != 0)
        return QStringLiteral("a NAT-PMP answer of version %1, not 0").arg(byte(0));
    if (byte(1) != 128 + opcode)
        return QStringLiteral("a NAT-PMP answer with opcode %1, not %2")
            .arg(byte(1))
            .arg(128 + opcode);
    const int result = qFromBigEndian<quint16>(d.constData() + 2);
    if (result != 0)
        return QStringLiteral("a refusal: %1").arg(resultText(result));
    // Comes after the result code so that a refusal of another length still gives its reason: 4
    // bytes with code 2 say "not authorized or refused", not a wrong size.
    if (d.size() != length)
        return QStringLiteral("a NAT-PMP answer of %1 bytes, not %2").arg(d.size()).arg(length);
    return {};
}

// Sends request to the default gateway until a datagram comes back from it, the time is up or
// a stop asks; *reply holds a checked answer when ok.
NatPmpAnswer exchange(const QByteArray& request, int opcode, qsizetype length,
                      std::chrono::milliseconds timeout, const StopCheck* stop, QByteArray* reply)
{
    NatPmpAnswer answer;
    const QHostAddress gateway(defaultIPv4Gateway());
    if (gateway.isNull()) {
        answer.error = QStringLiteral("NAT-PMP: no default gateway to ask");
        return answer;
    }
    answer.gateway = gateway.toString();
    if (stop && stop->requested()) {
        answer.stopped = true;
        answer.error = QStringLiteral("stopped");
        return answer;
    }
    QUdpSocket socket;
    // Connected: the system lets only the gateway's port 5351 answer.
    socket.connectToHost(gateway, kNatPmpPort);
    // Up to a second that is not part of timeout, since the clock starts only afterwards.
    if (!socket.waitForConnected(1000)) {
        answer.error =
            QStringLiteral("NAT-PMP to %1: %2").arg(answer.gateway, socket.errorString());
        return answer;
    }

    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer resend;
    resend.setSingleShot(true);
    resend.setTimerType(Qt::PreciseTimer);
    int nextResendMs = kFirstResendMs;
    QString refused;
    // Sends and sets the timer for the next send, the last wait cut to the time left. With a
    // timeout of 2000 ms the sends fall at about 0, 250, 750 and 1750 ms; the call at 2000 writes
    // once more, finds no time left and ends the loop.
    auto send = [&] {
        socket.write(request);
        const qint64 left = timeout.count() - clock.elapsed();
        if (left <= 0) {
            loop.quit();
            return;
        }
        // The smaller value is at most nextResendMs, an int, so the cast loses nothing.
        resend.start(int(qMin<qint64>(nextResendMs, left)));
        nextResendMs *= 2;
    };
    // The connection keeps a copy of send, but its captures are references, so the first direct
    // call and the timer's calls double the same nextResendMs.
    QObject::connect(&resend, &QTimer::timeout, &loop, send);
    QObject::connect(&socket, &QUdpSocket::readyRead, &loop, [&] {
        while (socket.hasPendingDatagrams() && !answer.answered) {
            // A longer datagram is cut to 64 bytes, which still differs from 12 and 16, so
            // checkAnswer() turns it down.
            const QNetworkDatagram datagram = socket.receiveDatagram(64);
            // The tolerant comparison also matches a sender reported as an IPv4 address mapped
            // into IPv6. Datagrams from elsewhere are read and dropped, and the wait goes on.
            if (datagram.senderPort() != kNatPmpPort ||
                !datagram.senderAddress().isEqual(gateway, QHostAddress::TolerantConversion))
                continue;
            // Set before the content is checked: a refusal or a malformed answer ends the wait
            // too, and callers can tell it from silence.
            answer.answered = true;
            *reply = datagram.data();
        }
        if (answer.answered)
            loop.quit();
    });
    QObject::connect(&socket, &QUdpSocket::errorOccurred, &loop, [&] {
        // A connected UDP socket reports this when the host says the port is closed, so the rest
        // of the timeout need not be spent. Other socket errors leave the resends running.
        if (socket.error() == QAbstractSocket::ConnectionRefusedError) {
            refused = socket.errorString();
            loop.quit();
        }
    });
    if (stop)
        QObject::connect(stop, &StopCheck::stopRequested, &loop, &QEventLoop::quit);
    send();
    // A quit() before exec() has no effect, so whatever was settled during send(), or a stop asked
    // for before its signal was connected, must be seen here.
    if (!answer.answered && refused.isEmpty() && !(stop && stop->requested()))
        loop.exec();

    // An answer already in hand wins over a stop; a stop wins over a refused port.
    if (stop && stop->requested() && !answer.answered) {
        answer.stopped = true;
        answer.error = QStringLiteral("stopped");
    } else if (!refused.isEmpty()) {
        answer.error = QStringLiteral("the gateway %1 does not answer NAT-PMP (%2)")
                           .arg(answer.gateway, refused);
    } else if (!answer.answered) {
        answer.error = QStringLiteral("the gateway %1 did not answer NAT-PMP within %2 s")
                           .arg(answer.gateway)
                           .arg(double(timeout.count()) / 1000.0);
    } else if (const QString bad = checkAnswer(*reply, opcode, length); !bad.isEmpty()) {
        answer.error =
            QStringLiteral("the gateway %1 answered NAT-PMP with %2").arg(answer.gateway, bad);
    } else {
        answer.ok = true;
    }
    return answer;
}

} // namespace

NatPmpAnswer natPmpPublicAddress(std::chrono::milliseconds timeout, const StopCheck* stop)
{
    QByteArray reply;
    // The length is given because the text would otherwise end at its first zero byte and the
    // request would be empty.
    const QByteArray request("\0\0", 2);
    NatPmpAnswer answer =
        exchange(request, kOpPublicAddress, kPublicAddressLength, timeout, stop, &reply);
    if (answer.ok)
        answer.publicAddress =
            QHostAddress(qFromBigEndian<quint32>(reply.constData() + 8)).toString();
    return answer;
}

NatPmpAnswer natPmpMapTcp(int internalPort, int externalPort, int lifetimeSeconds,
                          std::chrono::milliseconds timeout, const StopCheck* stop)
{
    QByteArray request(12, '\0');
    request[1] = char(kOpMapTcp);
    // Ports must fit 16 bits and the lifetime must not be negative, as the casts wrap: 65616 would
    // go out as 80.
    qToBigEndian<quint16>(quint16(internalPort), request.data() + 4);
    qToBigEndian<quint16>(quint16(externalPort), request.data() + 6);
    qToBigEndian<quint32>(quint32(lifetimeSeconds), request.data() + 8);
    QByteArray reply;
    NatPmpAnswer answer = exchange(request, kOpMapTcp, kMappingLength, timeout, stop, &reply);
    if (!answer.ok)
        return answer;
    // checkAnswer() looks at no port, so this is what ties the answer to this mapping.
    if (qFromBigEndian<quint16>(reply.constData() + 8) != internalPort) {
        answer.ok = false;
        answer.error = QStringLiteral("the gateway %1 answered the NAT-PMP mapping of another "
                                      "port than %2")
                           .arg(answer.gateway)
                           .arg(internalPort);
        return answer;
    }
    answer.publicPort = qFromBigEndian<quint16>(reply.constData() + 10);
    // The lifetime is unsigned on the wire; capped at 2147483647, a huge lease does not turn
    // negative.
    answer.lifetimeSeconds = int(qMin<quint32>(qFromBigEndian<quint32>(reply.constData() + 12),
                                               quint32(std::numeric_limits<int>::max())));
    // Only for a request that wants a mapping: a removal sends lifetime 0 and may rightly get
    // zeros back.
    if (lifetimeSeconds > 0 && (answer.publicPort == 0 || answer.lifetimeSeconds == 0)) {
        answer.ok = false;
        answer.error =
            QStringLiteral("the gateway %1 answered the NAT-PMP mapping without a port or a lease")
                .arg(answer.gateway);
    }
    return answer;
}

} // namespace tolvine::router
