#pragma once
// Reading from a relay server as a raw client in the tests, with bounded waits.

#include "lqtest.h"

#include <QTcpSocket>

namespace relaysocket {

// Up to `size` bytes from `socket`: waits until they are all there, the
// server has closed the connection, or the time is up (a recorded failure).
inline QByteArray readBytes(QTcpSocket* socket, int size, int timeoutMs = 5000)
{
    QByteArray bytes;
    lqtest::waitFor([&] {
        if (socket->bytesAvailable() > 0)
            bytes.append(socket->read(size - bytes.size()));
        return bytes.size() >= size || socket->state() == QAbstractSocket::UnconnectedState;
    }, timeoutMs, QStringLiteral("%1 bytes from the server").arg(size));
    return bytes;
}

// Waits until the server has ended the connection, dropping what it sends.
inline bool waitClosed(QTcpSocket* socket, int timeoutMs = 5000)
{
    return lqtest::waitFor([socket] {
        socket->readAll();
        return socket->state() == QAbstractSocket::UnconnectedState;
    }, timeoutMs, "server closes the connection");
}

} // namespace relaysocket
