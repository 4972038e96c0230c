/*
 * Fills a message with an address, a port and Cancel and OK buttons, and checks port text before
 * taking it over.
 */
#include "shell/ipmessagemodel.h"

#include <QLocale>

IpMessageModel::IpMessageModel(QObject* parent)
    : MessageModel(parent)
{
    setMessageUi(QStringLiteral("IpMessageUi.qml"));
    setButtons(MSG_CANCEL | MSG_OK);
}

IpMessageModel* IpMessageModel::createIpMessage(const QString& title, const QString& ipAddress, quint16 port)
{
    // The model has no parent, so whoever receives it must see to its deletion.
    auto* model = new IpMessageModel(nullptr);
    model->setTitle(title);
    model->setIpAddress(ipAddress);
    model->m_port = port;
    return model;
}

void IpMessageModel::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void IpMessageModel::setIpAddress(const QString& ipAddress)
{
    if (m_ipAddress == ipAddress)
        return;
    m_ipAddress = ipAddress;
    Q_EMIT ipAddressChanged();
}

void IpMessageModel::setIpPort(const QString& text)
{
    bool ok = false;
    // The text is read by the system locale's rules, so group separators may be accepted. Empty
    // text and "-1" fail the conversion; 65536 converts but is refused below.
    const uint value = QLocale::system().toUInt(text, &ok);
    // A number that does not fit a port is refused rather than cut to 16 bits,
    // which would silently name another port.
    if (!ok || value > 0xFFFF)
        return;
    m_port = static_cast<quint16>(value);
    Q_EMIT ipPortChanged();
}
