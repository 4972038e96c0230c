/*
 * Turns each command from the communicator base into one HTTP GET and attaches the network reply
 * to that command, which takes the answer from there. The access manager is made when the
 * connection starts, not in the constructor, so a command sent before that, or one that is no
 * LumixCommand, is completed as failed.
 */
#include "lumixtesttransport.h"

#include "lumix/lumixcommand.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QUrl>

namespace sonytest {

LumixTestTransport::LumixTestTransport(const QHostAddress& address, quint16 port, QObject* parent)
    : DslrCommunicatorBase(parent)
    , m_address(address)
    , m_port(port)
{
}

LumixTestTransport::~LumixTestTransport() = default;

void LumixTestTransport::startConnection()
{
    if (!m_manager) {
        m_manager = new QNetworkAccessManager(this);
        m_manager->setProxy(QNetworkProxy::NoProxy);
    }
    setUsbIds(0x04DA, 0);
    setIsInitialized(true);
    watchForSilence();
}

void LumixTestTransport::stopConnection()
{
    if (auto* current = qobject_cast<LumixCommand*>(currentCommand()))
        current->releaseReply();
}

void LumixTestTransport::sendCommand(DslrCommandBase* base)
{
    auto* command = qobject_cast<LumixCommand*>(base);
    if (!command || !m_manager) {
        completeCurrentCommand(false);
        return;
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_address.toString());
    url.setPort(m_port);
    // The command keeps its path without a slash: "cam.cgi" is requested as "/cam.cgi".
    url.setPath(QLatin1Char('/') + command->path());
    url.setQuery(command->query());
    QNetworkRequest request(url);
    request.setTransferTimeout(10000);
    command->attachReply(m_manager->get(request), this);
}

} // namespace sonytest
