/*
 * Keeps a UPnP event subscription with a gateway alive and turns its NOTIFY messages into
 * addressChanged. start() opens the listener first, because the SUBSCRIBE request must name its
 * port; then subscribe() sends the request, and onAnswer() or failed() ends the exchange. A filled
 * sid_ marks the object as subscribed, and the timer renew_ goes by it to choose between renewing
 * and starting over. Incoming connections pass from onConnection() through onNotifyData(), which
 * collects a whole message, to answerNotify(), which checks it against sid_. Network input and
 * timers arrive as signals, so the object's thread needs a running event loop.
 */
#include "base/router/routerevents.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QXmlStreamReader>
#include <algorithm>

namespace tolvine::router {

namespace {

// A subscription answer or a NOTIFY head: bigger ones are not from a gateway.
constexpr qsizetype kMaxHead = 8 * 1024;
// The gateway's property set: a few variables.
constexpr qsizetype kMaxBody = 64 * 1024;

QString firstLine(const QByteArray& head)
{
    return QString::fromLatin1(head.left(head.indexOf("\r\n")).left(120));
}

// "Second-1800" or "infinite"; nullopt when it is neither.
std::optional<std::chrono::seconds> grantedTime(const QByteArray& value)
{
    const QByteArray v = value.trimmed().toLower();
    // An endless grant is treated as one day, so it is still renewed, after half of that.
    if (v == "infinite")
        return std::chrono::seconds(24 * 3600);
    if (!v.startsWith("second-"))
        return std::nullopt;
    bool ok = false;
    // Seven characters are skipped: "Second-1800" is lowered to "second-1800" and leaves "1800".
    // Text that is no number, zero and negative values give nullopt, which onAnswer() treats as a
    // refusal.
    const qint64 s = v.mid(7).toLongLong(&ok);
    if (!ok || s <= 0)
        return std::nullopt;
    return std::chrono::seconds(std::min<qint64>(s, 24 * 3600));
}

// The ExternalIPAddress of a property set, empty when it has none.
QString externalAddressIn(const QByteArray& body)
{
    QXmlStreamReader xml(body);
    // Malformed XML sets the reader's error, which makes atEnd() true, so the loop ends and the
    // result is empty. name() is the local name, so a namespace prefix on the element doesn't
    // matter.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.name() == QLatin1String("ExternalIPAddress"))
            return xml.readElementText().trimmed().left(64);
    }
    return {};
}

} // namespace

QByteArray headerValue(const QByteArray& head, const QByteArray& name)
{
    const QList<QByteArray> lines = head.split('\n');
    // Starts at 1 to skip the request or status line. The first header with the name wins,
    // compared without regard to case.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        // The split is at the first colon, so a value may hold colons itself, as a SID like
        // "uuid:..." does. trimmed() also removes the '\r' left by splitting at '\n'.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

RouterEvents::RouterEvents(IgdService service, Find find, EventTiming timing, QObject* parent)
    : QObject(parent), service_(std::move(service)), find_(std::move(find)), timing_(timing)
{
    renew_.setSingleShot(true);
    // One timer serves both the renewal of a live subscription and the retry after a failed one;
    // subscribed() tells which of them is due.
    connect(&renew_, &QTimer::timeout, this, [this] {
        if (subscribed()) {
            subscribe(Ask::Renew);
            return;
        }
        refind();
        subscribe(Ask::Subscribe);
    });
    connect(&listener_, &QTcpServer::newConnection, this, &RouterEvents::onConnection);
}

RouterEvents::~RouterEvents()
{
    if (asking_)
        asking_->abort();
}

void RouterEvents::start()
{
    if (service_.eventUrl.isEmpty()) {
        Q_EMIT subscribedChanged(false, QStringLiteral("the gateway offers no events"));
        return;
    }
    // The gateway must reach us where it sees us, and no one else need.
    if (!listener_.listen(service_.lanAddress, 0)) {
        Q_EMIT subscribedChanged(false,
                                 QStringLiteral("no listener for the gateway's events on "
                                                "%1: %2")
                                     .arg(service_.lanAddress.toString(), listener_.errorString()));
        return;
    }
    subscribe(Ask::Subscribe);
}

void RouterEvents::subscribe(Ask ask)
{
    // One exchange at a time. onAnswer() and failed() must reset asking_ before a new request, or
    // that request would end here without being sent.
    if (asking_)
        return;
    auto* socket = new QTcpSocket(this);
    asking_ = socket;
    const QUrl& url = service_.eventUrl;
    QByteArray request = "SUBSCRIBE " + url.path(QUrl::FullyEncoded).toLatin1();
    if (url.hasQuery())
        request += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    request += " HTTP/1.1\r\nHOST: " + url.host().toLatin1() + ':' +
               QByteArray::number(url.port(80)) + "\r\n";
    // A renewal names the subscription by its SID. GENA doesn't allow CALLBACK or NT beside a SID,
    // so those go into a new subscription only.
    if (ask == Ask::Renew) {
        request += "SID: " + sid_.toLatin1() + "\r\n";
    } else {
        // The port is the one the system picked when start() listened on port 0, so the listener
        // must be open before this request is built.
        request += "CALLBACK: <http://" + service_.lanAddress.toString().toLatin1() + ':' +
                   QByteArray::number(listener_.serverPort()) + "/>\r\nNT: upnp:event\r\n";
    }
    request += "TIMEOUT: Second-" + QByteArray::number(qint64(timing_.asked.count())) +
               "\r\nContent-Length: 0\r\n\r\n";

    // The timer is a child of the socket and goes away with it. The "done" property lets just one
    // of deadline, answer and error settle the exchange; it is set before abort() so that signals
    // raised by the abort are ignored.
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [this, socket, ask] {
        if (socket->property("done").toBool())
            return;
        socket->setProperty("done", true);
        socket->abort();
        socket->deleteLater();
        failed(ask, QStringLiteral("no answer to the subscription within %1 ms")
                        .arg(timing_.exchange.count()));
    });
    // The request is captured by value because the connection is made after subscribe() has
    // returned.
    connect(socket, &QTcpSocket::connected, socket, [socket, request] { socket->write(request); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, ask] { onAnswer(socket, ask); });
    // The gateway closing the connection before its head is complete also arrives here as an
    // error, so it counts as a failed exchange.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket, ask] {
        if (socket->property("done").toBool())
            return;
        socket->setProperty("done", true);
        socket->deleteLater();
        failed(ask, socket->errorString());
    });
    deadline->start(timing_.exchange);
    // The host is read as a literal IP address; no name lookup takes place.
    socket->connectToHost(QHostAddress(url.host()), quint16(url.port(80)));
}

void RouterEvents::onAnswer(QTcpSocket* socket, Ask ask)
{
    if (socket->property("done").toBool())
        return;
    // The head may come in several pieces. What has arrived so far is kept in the socket's "seen"
    // property until the blank line that ends the head turns up.
    QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0) {
        if (seen.size() > kMaxHead) {
            socket->setProperty("done", true);
            socket->abort();
            socket->deleteLater();
            failed(ask, QStringLiteral("the gateway's answer to the subscription is too long"));
            return;
        }
        socket->setProperty("seen", seen);
        return;
    }
    socket->setProperty("done", true);
    socket->abort();
    socket->deleteLater();
    // The socket lives on until deleteLater() takes effect, so the QPointer wouldn't be null by
    // itself yet.
    asking_ = nullptr;
    const QByteArray head = seen.left(end);
    // "HTTP/1.1 200 OK" splits into "HTTP/1.1", "200" and "OK", so the code is the second part.
    const QList<QByteArray> status = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray sid = headerValue(head, "SID");
    const std::optional<std::chrono::seconds> granted = grantedTime(headerValue(head, "TIMEOUT"));
    if (status.size() < 2 || status.at(1) != "200" || sid.isEmpty() || !granted) {
        failed(ask,
               QStringLiteral("the gateway refused the subscription: %1").arg(firstLine(head)));
        return;
    }
    // Read before sid_ is replaced, so that a successful renewal doesn't announce the subscription
    // again.
    const bool was = subscribed();
    sid_ = QString::fromLatin1(sid.left(128));
    // The renewal comes after half the grant: 1800 s gives 900 s. A grant of 1 s halves to 0 in
    // whole seconds and is raised to 1 s, so the timer can't fire in a tight loop.
    granted_ = *granted;
    // Renewed well before it ends: a late renewal would lose the events in between.
    renew_.start(std::max<std::chrono::milliseconds>(granted_ / 2, std::chrono::seconds(1)));
    if (!was)
        Q_EMIT subscribedChanged(true, QStringLiteral("subscribed to the gateway's events "
                                                      "for %1 s")
                                           .arg(granted_.count()));
}

// Ends an exchange that brought no subscription. A failed renewal is followed by a new
// subscription at once; if that fails too, the second half of this method waits timing_.retry. The
// two steps can't chase each other without a pause, because the second attempt is made as
// Ask::Subscribe.
void RouterEvents::failed(Ask ask, const QString& why)
{
    asking_ = nullptr;
    if (ask == Ask::Renew) {
        // A gateway that forgot us, most likely by restarting: find it and subscribe anew.
        sid_.clear();
        refind();
        Q_EMIT subscribedChanged(false,
                                 QStringLiteral("the gateway's events stopped (%1)").arg(why));
        subscribe(Ask::Subscribe);
        return;
    }
    const bool was = subscribed();
    // With sid_ empty, the timer started next looks for the gateway again before it subscribes.
    sid_.clear();
    renew_.start(timing_.retry);
    if (!was)
        Q_EMIT subscribedChanged(false, why);
}

// Takes over the event URL and the gateway's address, but not lanAddress: the listener stays bound
// to the old one, and CALLBACK names it. When nothing usable is found the old values stay, and the
// next try goes to them.
void RouterEvents::refind()
{
    if (!find_)
        return;
    const std::optional<IgdService> found = find_();
    if (found && !found->eventUrl.isEmpty()) {
        service_.eventUrl = found->eventUrl;
        service_.gateway = found->gateway;
    }
}

void RouterEvents::onConnection()
{
    // Takes all waiting connections, since several may be pending by the time the slot runs.
    while (QTcpSocket* socket = listener_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Only the gateway sends its events.
        if (!socket->peerAddress().isEqual(service_.gateway, QHostAddress::TolerantConversion)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The limit runs from the moment the connection is accepted and isn't extended by new
        // data, so a slow sender can't hold the socket open.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(timing_.exchange);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onNotifyData(socket); });
    }
}

void RouterEvents::onNotifyData(QTcpSocket* socket)
{
    QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
    const qsizetype end = seen.indexOf("\r\n\r\n");
    // Until the blank line is found everything received counts as head; afterwards just the part
    // before it does, so a body that came along isn't held against the head's limit.
    if (end < 0 ? seen.size() > kMaxHead : end > kMaxHead) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (end < 0) {
        socket->setProperty("seen", seen);
        return;
    }
    const QByteArray head = seen.left(end);
    bool ok = false;
    // A missing Content-Length reads as empty text, fails the conversion and is answered with 400,
    // so a chunked body isn't accepted.
    const qint64 length = headerValue(head, "Content-Length").toLongLong(&ok);
    if (!ok || length < 0 || length > kMaxBody) {
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Unlike abort(), this lets the answer go out before the connection closes.
        socket->disconnectFromHost();
        return;
    }
    // The body starts 4 bytes after end, past the "\r\n\r\n". With end at 200 and a length of 300,
    // the message is complete at 504 bytes.
    if (seen.size() - end - 4 < length) {
        socket->setProperty("seen", seen);
        return;
    }
    socket->setProperty("seen", QByteArray());
    answerNotify(socket, head, seen.mid(end + 4, length));
}

void RouterEvents::answerNotify(QTcpSocket* socket, const QByteArray& head, const QByteArray& body)
{
    // subscribed() must be tested as well: without a subscription sid_ is empty, and a message
    // with no SID header would compare equal to it.
    const bool ours =
        head.startsWith("NOTIFY ") && subscribed() && headerValue(head, "SID") == sid_.toLatin1() &&
        headerValue(head, "NT") == "upnp:event" && headerValue(head, "NTS") == "upnp:propchange";
    socket->write(ours ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                       : "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n"
                         "Connection: close\r\n\r\n");
    socket->disconnectFromHost();
    if (!ours)
        return;
    // Counts each accepted message, including those that carry no address or repeat the known one.
    ++notifications_;
    const QString address = externalAddressIn(body);
    if (address.isEmpty() || address == announced_)
        return;
    // announced_ outlives a lost subscription. After subscribing anew, a first message with the
    // same address stays silent, while a different one is reported as a change.
    const bool first = announced_.isEmpty();
    announced_ = address;
    // The first message after subscribing tells the present address, not a change.
    if (!first)
        Q_EMIT addressChanged(address);
}

} // namespace tolvine::router
