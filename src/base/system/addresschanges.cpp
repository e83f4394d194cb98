/*
 * Reports changes of the machine's addresses, routes and links through one delayed signal,
 * changed. On Linux the constructor opens an rtnetlink socket, and a notifier calls onReadable()
 * when the kernel has sent something. That method empties the socket and starts the settle_ timer,
 * whose timeout emits the signal. If the setup fails, or on another system, error_ holds the
 * reason and no change is reported.
 */
#include "base/system/addresschanges.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_LINUX
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tolvine {

AddressChanges::AddressChanges(QObject* parent, std::chrono::milliseconds settle) : QObject(parent)
{
    settle_.setSingleShot(true);
    settle_.setInterval(settle);
    connect(&settle_, &QTimer::timeout, this, &AddressChanges::changed);
#ifdef Q_OS_LINUX
    // The socket must not block: onReadable() reads until recv() fails, and would otherwise hang
    // once the queue is empty.
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0) {
        error_ = QStringLiteral("no rtnetlink socket: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                      RTMGRP_IPV6_ROUTE | RTMGRP_LINK;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error_ = QStringLiteral("the rtnetlink socket can't listen: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd_);
        // Keeps the destructor from closing the same descriptor again.
        fd_ = -1;
        return;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &AddressChanges::onReadable);
#else
    error_ = QStringLiteral("address changes are read from the kernel on Linux only");
#endif
}

AddressChanges::~AddressChanges()
{
#ifdef Q_OS_LINUX
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

void AddressChanges::onReadable()
{
#ifdef Q_OS_LINUX
    // Aligned because the bytes are read in place as nlmsghdr.
    alignas(nlmsghdr) char buffer[16384];
    bool relevant = false;
    while (true) {
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0) {
            // ENOBUFS: the kernel dropped messages; something changed all the same.
            if (errno == ENOBUFS)
                relevant = true;
            // Both errors leave the socket usable, so reading goes on. Other errors end the loop,
            // among them EAGAIN, which means the queue is empty.
            if (errno == EINTR || errno == ENOBUFS)
                continue;
            break;
        }
        if (got == 0)
            break;
        int left = int(got);
        // One read may hold several messages; NLMSG_NEXT steps to the next and lowers left by the
        // space passed.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            switch (h->nlmsg_type) {
            case RTM_NEWADDR:
            case RTM_DELADDR:
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
            case RTM_NEWLINK:
            case RTM_DELLINK:
                ++events_;
                relevant = true;
                break;
            default:
                break;
            }
        }
    }
    // start() restarts a running timer, so a burst of messages ends in one signal, sent after a
    // quiet interval.
    if (relevant)
        settle_.start();
#endif
}

} // namespace tolvine
