#pragma once

#include "base/net/boundedhttp.h"

#include <QHostAddress>
#include <QMap>
#include <QString>
#include <QUrl>

namespace tolvine::router {

// A UPnP Internet gateway device found on the LAN: where its WAN connection service takes
// its commands.
struct IgdService
{
    QHostAddress gateway;
    QUrl controlUrl;
    QUrl eventUrl;           // where its events are subscribed to; empty when it offers none
    QString serviceType;     // WANIPConnection:1/2 or WANPPPConnection:1
    QHostAddress lanAddress; // ours, as the gateway sees us
};

struct IgdFound
{
    bool ok = false;
    bool stopped = false;
    IgdService service;
    QString error;
};

// Reads and parses the description document at location (from the discovery).
IgdFound readDescription(const QUrl& location, const QHostAddress& gateway,
                         const net::HttpLimits& limits = {});

// The answer to one command: its values, or the router's reason for saying no.
struct SoapAnswer
{
    bool ok = false;
    bool answered = false; // an HTTP answer came, even a refusal
    bool stopped = false;
    QMap<QString, QString> values;
    int upnpError = 0; // the router's error code, when it sent one
    QString error;     // the router's reason, or why no answer came
};

// Sends one command of the WAN connection service.
SoapAnswer soapCall(const IgdService& service, const QString& action,
                    const QList<QPair<QString, QString>>& arguments,
                    const net::HttpLimits& limits = {});

} // namespace tolvine::router
