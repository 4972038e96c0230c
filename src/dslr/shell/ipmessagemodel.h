/*
 * Carries the title, address and port between a QML message and C++ code. The port is stored once
 * as a number: QML reads and writes it as text through ipPort, while C++ reads it through port().
 */
#pragma once

#include "shell/messagemodel.h"

// A message that asks for a network address and port.
class IpMessageModel : public MessageModel
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString ipAddress READ ipAddress WRITE setIpAddress NOTIFY ipAddressChanged)
    Q_PROPERTY(QString ipPort READ ipPort WRITE setIpPort NOTIFY ipPortChanged)

public:
    explicit IpMessageModel(QObject* parent = nullptr);

    static IpMessageModel* createIpMessage(const QString& title, const QString& ipAddress, quint16 port);

    QString title() const { return m_title; }
    QString ipAddress() const { return m_ipAddress; }
    // Plain digits without the group separators that a locale might add.
    QString ipPort() const { return QString::number(m_port); }
    quint16 port() const { return m_port; }

    void setTitle(const QString& title);
    // Any text is stored as it is, so the address must be checked by whoever uses it.
    void setIpAddress(const QString& ipAddress);
    // Text that is not a port number is ignored.
    void setIpPort(const QString& text);

Q_SIGNALS:
    void titleChanged();
    void ipAddressChanged();
    void ipPortChanged();

private:
    QString m_title = QStringLiteral("LQServer IP address");
    QString m_ipAddress = QStringLiteral("192.168.1.1");
    quint16 m_port = 4757;
};
