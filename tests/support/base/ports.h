#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace tolvine::test {

// A loopback port nobody listens on: taken from the system, then given back.
inline quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace tolvine::test
