#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

class QSocketNotifier;

namespace tolvine {

// How long the kernel's events must be quiet before the address is read: a DHCP renew or a
// PPP link sends several in a row.
inline constexpr std::chrono::milliseconds kAddressSettle{500};

// Tells when this machine's addresses or routes changed, from the kernel's own messages (an
// rtnetlink socket read in the event loop: nothing polls). Linux only; elsewhere, and where
// the socket can't be opened, ok() is false and error() says why.
class AddressChanges : public QObject
{
    Q_OBJECT

public:
    explicit AddressChanges(QObject* parent = nullptr,
                            std::chrono::milliseconds settle = kAddressSettle);
    ~AddressChanges() override;

    bool ok() const { return fd_ >= 0; }
    QString error() const { return error_; }
    // Kernel messages about addresses and routes seen so far.
    int eventsSeen() const { return events_; }

Q_SIGNALS:
    // Once the events have been quiet for the settle time.
    void changed();

private:
    void onReadable();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
    QString error_;
    int events_ = 0;
};

} // namespace tolvine
