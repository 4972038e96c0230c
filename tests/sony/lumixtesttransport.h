#pragma once
// A transport for the Panasonic Wi-Fi driver, for tests only: the program
// itself has no way to reach such a camera. Each request is a GET of
// http://<address>:<port>/<the command's path>?<its query>, answered
// through the command's own reply slots.

#include "device/dslrcommunicatorbase.h"

#include <QHostAddress>

class QNetworkAccessManager;

namespace sonytest {

class LumixTestTransport : public DslrCommunicatorBase
{
    Q_OBJECT
public:
    LumixTestTransport(const QHostAddress& address, quint16 port, QObject* parent = nullptr);
    ~LumixTestTransport() override;

    quint8 communicatorType() const override { return COMMUNICATOR_LUMIX; }

protected:
    void startConnection() override;
    void stopConnection() override;
    void sendCommand(DslrCommandBase* command) override;

private:
    const QHostAddress m_address;
    const quint16 m_port;
    QNetworkAccessManager* m_manager = nullptr;
};

} // namespace sonytest
