#pragma once

#include "base/router/igd.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class QTcpSocket;

namespace tolvine::router {

struct EventTiming
{
    // The subscription we ask the gateway for; it may grant another.
    std::chrono::seconds asked{1800};
    // One SUBSCRIBE exchange, and one NOTIFY from its first byte to its last.
    std::chrono::milliseconds exchange{3000};
    // After a subscription failed, the next try.
    std::chrono::milliseconds retry{60000};
};

// The gateway's events of its WAN connection service (UPnP GENA): we subscribe on its event
// URL and take its NOTIFY on a small listener on our LAN address. The subscription is renewed
// before it ends; when a renewal is refused or unanswered, as after the gateway restarted, the
// gateway is looked for again and subscribed to anew. Only the gateway itself may notify, and
// only for our subscription.
class RouterEvents : public QObject
{
    Q_OBJECT

public:
    // find looks for the gateway (again): after a restart it may serve elsewhere.
    using Find = std::function<std::optional<IgdService>()>;

    RouterEvents(IgdService service, Find find, EventTiming timing = {}, QObject* parent = nullptr);
    ~RouterEvents() override;

    // Listens and subscribes; subscribedChanged tells how it went.
    void start();
    bool subscribed() const { return !sid_.isEmpty(); }
    QString sid() const { return sid_; }
    // How long the gateway granted, for the renewal.
    std::chrono::seconds granted() const { return granted_; }
    // The last external address the gateway announced.
    QString announced() const { return announced_; }
    int notifications() const { return notifications_; }
    // Where the gateway's NOTIFY comes to.
    quint16 listenerPort() const { return listener_.serverPort(); }

Q_SIGNALS:
    void subscribedChanged(bool subscribed, const QString& why);
    // The gateway announced another external address than it did before.
    void addressChanged(const QString& address);

private:
    enum class Ask
    {
        Subscribe,
        Renew
    };
    void subscribe(Ask ask);
    void onAnswer(QTcpSocket* socket, Ask ask);
    void failed(Ask ask, const QString& why);
    // The gateway where it serves now (after a restart, on another port).
    void refind();
    void onConnection();
    void onNotifyData(QTcpSocket* socket);
    void answerNotify(QTcpSocket* socket, const QByteArray& head, const QByteArray& body);

    IgdService service_;
    Find find_;
    EventTiming timing_;
    QTcpServer listener_;
    QTimer renew_;
    QPointer<QTcpSocket> asking_;
    QString sid_;
    std::chrono::seconds granted_{0};
    QString announced_;
    int notifications_ = 0;
};

// The value of one header in an HTTP head (lines after the first), empty when absent.
QByteArray headerValue(const QByteArray& head, const QByteArray& name);

} // namespace tolvine::router
