/*
 * Plays the device side of SSDP over UDP. start() binds a listening socket and joins the multicast
 * group; onReadyRead() then records each valid datagram, signals the searches and answers them
 * with the current announcements. Unsolicited messages go through send(), which works without
 * start(). stop() drops both sockets but keeps the settings and the recorded datagrams, so a
 * sender address has to be bound again afterwards.
 */
#include "simssdpresponder.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

namespace lqsim {

namespace {
const QHostAddress kGroup(QStringLiteral("239.255.255.250"));
}

SimSsdpResponder::SimSsdpResponder(QObject* parent)
    : QObject(parent)
{
}

SimSsdpResponder::~SimSsdpResponder()
{
    stop();
}

bool SimSsdpResponder::start(quint16 port, const QHostAddress& interfaceAddress)
{
    // A second start is refused and leaves the running listener as it was; call stop() first to
    // change port or interface.
    if (m_listener)
        return false;
    m_listener = new QUdpSocket(this);
    // Sharing lets other programs on this machine use the same port, as an SSDP service of the
    // system may. The socket is bound to IPv4 because the group is an IPv4 one.
    if (!m_listener->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        delete m_listener;
        m_listener = nullptr;
        return false;
    }
    bool joined = false;
    // Joining takes an interface, so the address is looked up among those of all interfaces. If
    // none has it, `joined` stays false and start() fails.
    if (!interfaceAddress.isNull()) {
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface& interface : interfaces) {
            for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
                if (entry.ip() == interfaceAddress)
                    joined = m_listener->joinMulticastGroup(kGroup, interface);
            }
        }
    } else {
        joined = m_listener->joinMulticastGroup(kGroup);
    }
    // Clearing the pointer lets start() be tried again, since a set m_listener counts as running.
    if (!joined) {
        delete m_listener;
        m_listener = nullptr;
        return false;
    }
    connect(m_listener, &QUdpSocket::readyRead, this, &SimSsdpResponder::onReadyRead);
    return true;
}

bool SimSsdpResponder::bindSender(const QHostAddress& sendFrom)
{
    delete m_sender;
    m_sender = new QUdpSocket(this);
    return m_sender->bind(sendFrom, 0);
}

void SimSsdpResponder::stop()
{
    // This also cancels delayed answers: their timers have the listener as context object, so none
    // fires once it is deleted.
    delete m_listener;
    m_listener = nullptr;
    delete m_sender;
    m_sender = nullptr;
}

int SimSsdpResponder::searchesReceived() const
{
    int n = 0;
    for (const Received& r : m_received) {
        // Counts recorded searches whether or not they were answered; clearReceived() sets the
        // count back to zero.
        if (r.bytes.startsWith("M-SEARCH "))
            ++n;
    }
    return n;
}

QByteArray SimSsdpResponder::answerText(const Announcement& a)
{
    QByteArray text = "HTTP/1.1 200 OK\r\n";
    text += "CACHE-CONTROL: max-age=" + QByteArray::number(a.maxAge) + "\r\n";
    text += "EXT:\r\n";
    if (!a.location.isEmpty())
        text += "LOCATION: " + a.location.toUtf8() + "\r\n";
    text += "SERVER: Lumen Simulations/1.0 UPnP/1.0 SimCam/1.0\r\n";
    text += "ST: " + a.st.toUtf8() + "\r\n";
    text += "USN: " + a.usn.toUtf8() + "\r\n";
    return text + "\r\n";
}

QByteArray SimSsdpResponder::notifyText(const Announcement& a, bool alive)
{
    QByteArray text = "NOTIFY * HTTP/1.1\r\n";
    text += "HOST: 239.255.255.250:1900\r\n";
    // A byebye carries neither lifetime nor location, as it withdraws the announcement.
    if (alive) {
        text += "CACHE-CONTROL: max-age=" + QByteArray::number(a.maxAge) + "\r\n";
        if (!a.location.isEmpty())
            text += "LOCATION: " + a.location.toUtf8() + "\r\n";
    }
    text += "NT: " + a.st.toUtf8() + "\r\n";
    text += QByteArray("NTS: ") + (alive ? "ssdp:alive" : "ssdp:byebye") + "\r\n";
    text += "USN: " + a.usn.toUtf8() + "\r\n";
    return text + "\r\n";
}

void SimSsdpResponder::answerTo(const QHostAddress& to, quint16 port, const Announcement& announcement)
{
    send(answerText(announcement), to, port);
}

void SimSsdpResponder::notifyTo(const QHostAddress& to, quint16 port, const Announcement& announcement, bool alive)
{
    send(notifyText(announcement, alive), to, port);
}

void SimSsdpResponder::send(const QByteArray& bytes, const QHostAddress& to, quint16 port)
{
    // A sender, once it exists, wins over the listener. One created here is kept, so later sends
    // use it even after start().
    QUdpSocket* socket = m_sender ? m_sender : m_listener;
    if (!socket) {
        m_sender = new QUdpSocket(this);
        socket = m_sender;
    }
    socket->writeDatagram(bytes, to, port);
}

void SimSsdpResponder::onReadyRead()
{
    // Reads until nothing is pending, because one readyRead can stand for several datagrams.
    while (m_listener && m_listener->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_listener->receiveDatagram();
        if (!datagram.isValid())
            continue;
        m_received.append(Received{datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort())});
        if (!datagram.data().startsWith("M-SEARCH "))
            continue;
        emit searchReceived(datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort()));
        if (!m_answering)
            continue;
        const QHostAddress to = datagram.senderAddress();
        const quint16 port = quint16(datagram.senderPort());
        // The search's ST is not compared: every announcement goes out each round. Two
        // announcements A and B with a repeat of 2 give A, B, A, B, all after the same delay.
        for (int i = 0; i < m_answerRepeat; ++i) {
            for (const Announcement& a : qAsConst(m_announcements)) {
                const QByteArray text = answerText(a);
                if (m_answerDelayMs <= 0)
                    m_listener->writeDatagram(text, to, port);
                else
                    QTimer::singleShot(m_answerDelayMs, m_listener, [this, text, to, port] {
                        m_listener->writeDatagram(text, to, port);
                    });
            }
        }
    }
}

} // namespace lqsim
