/*
 * Reads a router's UPnP description and sends it SOAP commands, both through one HTTP helper.
 * readDescription has to come first: it fills the service with the control URL, service type and
 * local address, and soapCall takes its target and envelope namespace from there. Nothing is kept
 * between calls. Failures come back as error text in the result, with stopped carried over from
 * the HTTP answer.
 */
#include "base/router/igd.h"

#include <QUdpSocket>
#include <cstring>
#include <memory>
#include <miniupnpc/igd_desc_parse.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnperrors.h>
#include <miniupnpc/upnpreplyparse.h>

namespace tolvine::router {

namespace {

// Our address on the way to the gateway: the source the system would pick. A connected UDP
// socket sends nothing.
QHostAddress lanAddressTowards(const QHostAddress& gateway)
{
    QUdpSocket probe;
    probe.connectToHost(gateway, 1900);
    // On failure the address is null, and readDescription still reports ok, so ok alone does not
    // promise a usable lanAddress.
    if (!probe.waitForConnected(1000))
        return {};
    return probe.localAddress();
}

QString xmlEscaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// A router's answer is whole or none: one cut off at the size cap is refused.
net::HttpAnswer routerRequest(const QUrl& url, const QByteArray& verb,
                              const QList<QPair<QByteArray, QByteArray>>& headers,
                              const QByteArray& body, const net::HttpLimits& limits)
{
    net::HttpLimits direct = limits;
    // If redirects were followed, a command could end up at another host than the one
    // readDescription compared with the gateway.
    direct.maxRedirects = 0;
    direct.direct = true;
    net::HttpAnswer answer = net::httpRequest(
        url, verb,
        QList<QPair<QByteArray, QByteArray>>{{"User-Agent", "tolvineposter UPnP/1.1"}} + headers,
        body, direct);
    // Clearing answered sends both callers down their failure path, so a partial body is not
    // parsed. The limit is shown in whole KB: 65536 bytes gives 64.
    if (answer.truncated) {
        answer.answered = false;
        answer.body.clear();
        answer.error = QStringLiteral("%1 sent more than %2 KB")
                           .arg(url.toString())
                           .arg(limits.maxBytes / 1024);
    }
    return answer;
}

} // namespace

IgdFound readDescription(const QUrl& location, const QHostAddress& gateway,
                         const net::HttpLimits& limits)
{
    IgdFound found;
    const net::HttpAnswer answer = routerRequest(location, "GET", {}, {}, limits);
    if (!answer.answered) {
        found.stopped = answer.stopped;
        found.error =
            QStringLiteral("could not read the gateway's description: %1").arg(answer.error);
        return found;
    }
    if (answer.status != 200) {
        found.error = QStringLiteral("the gateway's description %1 answered HTTP %2")
                          .arg(location.toString())
                          .arg(answer.status);
        return found;
    }

    IGDdatas data;
    // The parser fills in only what it finds; without the zeroing, the tests for empty fields
    // below would read garbage.
    std::memset(&data, 0, sizeof data);
    parserootdesc(answer.body.constData(), int(answer.body.size()), &data);
    if (data.first.controlurl[0] == '\0' || data.first.servicetype[0] == '\0') {
        found.error = QStringLiteral("the gateway's description %1 names no WAN connection service")
                          .arg(location.toString());
        return found;
    }
    UPNPUrls urls;
    std::memset(&urls, 0, sizeof urls);
    const QByteArray descUrl = location.toEncoded();
    // Allocates the strings in urls; the QUrl holds its own copy before FreeUPNPUrls releases
    // them.
    GetUPNPUrls(&urls, &data, descUrl.constData(), 0);
    const QUrl control(QString::fromLatin1(urls.controlURL ? urls.controlURL : ""),
                       QUrl::StrictMode);
    FreeUPNPUrls(&urls);

    // Commands go to the device that answered and nowhere else.
    QHostAddress controlHost;
    // setAddress takes only a numeric address, so a host name fails here without a lookup. The
    // tolerant comparison lets an IPv4 gateway match its IPv6-mapped form.
    if (!control.isValid() || control.scheme() != QLatin1String("http") ||
        !controlHost.setAddress(control.host()) ||
        !controlHost.isEqual(gateway, QHostAddress::TolerantConversion)) {
        found.error = QStringLiteral("the gateway's description sends its commands to '%1', not to "
                                     "the gateway %2")
                          .arg(control.toString().left(128), gateway.toString());
        return found;
    }
    found.ok = true;
    found.service.gateway = gateway;
    found.service.controlUrl = control;
    found.service.serviceType = QString::fromLatin1(data.first.servicetype);
    found.service.lanAddress = lanAddressTowards(gateway);
    // Events, like commands, come from the device that answered or not at all.
    const QUrl base(
        QString::fromLatin1(data.urlbase[0] != '\0' ? data.urlbase : descUrl.constData()));
    // The event path may be relative: against a base ending in /dir/desc.xml, evt becomes /dir/evt
    // and /evt stays /evt. If the checks below fail, eventUrl is left unset and the service is
    // still ok for commands.
    const QUrl events = base.resolved(QUrl(QString::fromLatin1(data.first.eventsuburl)));
    QHostAddress eventHost;
    if (data.first.eventsuburl[0] != '\0' && events.scheme() == QLatin1String("http") &&
        eventHost.setAddress(events.host()) &&
        eventHost.isEqual(gateway, QHostAddress::TolerantConversion))
        found.service.eventUrl = events;
    return found;
}

SoapAnswer soapCall(const IgdService& service, const QString& action,
                    const QList<QPair<QString, QString>>& arguments, const net::HttpLimits& limits)
{
    SoapAnswer result;
    QString args;
    // Name and value go in with one arg call, so a %1 inside a value stays plain text. Only the
    // value is escaped; the name must already be a valid element name.
    for (const auto& [name, value] : arguments)
        args += QStringLiteral("<%1>%2</%1>").arg(name, xmlEscaped(value));
    const QByteArray body =
        QStringLiteral("<?xml version=\"1.0\"?>\r\n"
                       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                       "<s:Body><u:%1 xmlns:u=\"%2\">%3</u:%1></s:Body></s:Envelope>\r\n")
            .arg(action, service.serviceType, args)
            .toUtf8();
    const QByteArray soapAction =
        '"' + service.serviceType.toLatin1() + '#' + action.toLatin1() + '"';
    const net::HttpAnswer answer =
        routerRequest(service.controlUrl, "POST",
                      {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPAction", soapAction}},
                      body, limits);
    if (!answer.answered) {
        result.stopped = answer.stopped;
        result.error = answer.error;
        return result;
    }
    result.answered = true;

    NameValueParserData parsed;
    std::memset(&parsed, 0, sizeof parsed);
    ParseNameValue(answer.body.constData(), int(answer.body.size()), &parsed);
    // Frees the parser's list on every return below; the values have been copied into QStrings by
    // then.
    struct Clear
    {
        NameValueParserData* data;
        ~Clear() { ClearNameValueList(data); }
    } clear{&parsed};
    for (NameValue* nv = parsed.l_head; nv; nv = nv->l_next)
        result.values.insert(QString::fromUtf8(nv->name), QString::fromUtf8(nv->value));

    const QString code = result.values.value(QStringLiteral("errorCode"));
    // A refusal carries its own number inside the SOAP fault: errorCode 718 gives upnpError 718. A
    // code that is not a number gives 0, and the HTTP status is reported instead.
    if (answer.status != 200 || !code.isEmpty()) {
        result.upnpError = code.toInt();
        QString reason = result.values.value(QStringLiteral("errorDescription"));
        // The library's text is used only when the router sent none. Should both be empty,
        // trimmed() removes the space left after the number.
        if (reason.isEmpty() && result.upnpError != 0) {
            const char* known = strupnperror(result.upnpError);
            reason = known ? QString::fromLatin1(known) : QString();
        }
        if (result.upnpError != 0)
            result.error = QStringLiteral("the router refused %1: %2 %3")
                               .arg(action)
                               .arg(result.upnpError)
                               .arg(reason.left(200))
                               .trimmed();
        else
            result.error = QStringLiteral("the router answered %1 with HTTP %2")
                               .arg(action)
                               .arg(answer.status);
        return result;
    }
    // Status 200 is not enough, as an ordinary web page can come with it too. The answer to
    // GetExternalIPAddress, for one, must contain GetExternalIPAddressResponse; searching the
    // bytes finds it under any namespace prefix.
    if (!answer.body.contains(action.toLatin1() + "Response")) {
        result.error = QStringLiteral("the router's answer to %1 is not a UPnP answer").arg(action);
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace tolvine::router
