#pragma once
// The SSDP side of a simulated Wi-Fi camera: it listens on the SSDP port
// for M-SEARCH requests and answers each with its announcements (USN,
// LOCATION, ST, CACHE-CONTROL), at once or after a delay, once or several
// times; on request it sends answers or NOTIFY announcements (alive or
// byebye) straight to an address and port, which is how tests on loopback
// reach a discovery whose search never leaves the machine. Every datagram
// received is kept for the test to look at. It lives on the thread that
// creates it.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QVector>

class QUdpSocket;

namespace lqsim {

class SimSsdpResponder : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 SsdpPort = 1900;

    struct Announcement
    {
        QString usn;
        QString location; // empty: the header is left out
        QString st = QStringLiteral("upnp:rootdevice");
        int maxAge = 1800;
    };
    struct Received
    {
        QByteArray bytes;
        QHostAddress sender;
        quint16 senderPort = 0;
    };

    explicit SimSsdpResponder(QObject* parent = nullptr);
    ~SimSsdpResponder() override;

    // Listens on `port` of every address (SSDP's own port by default) and
    // joins the SSDP group, on `interfaceAddress`'s interface when given. A
    // responder that only sends needs no start; it sends from `sendFrom`.
    bool start(quint16 port = SsdpPort, const QHostAddress& interfaceAddress = QHostAddress());
    // Binds the sending socket (for answers straight to a port) to an address
    // of the caller's choice, so answers come from that host.
    bool bindSender(const QHostAddress& sendFrom);
    void stop();

    void setAnnouncements(const QVector<Announcement>& announcements) { m_announcements = announcements; }
    // Search answers wait this long and go this many times.
    void setAnswerDelayMs(int ms) { m_answerDelayMs = ms; }
    void setAnswerRepeat(int times) { m_answerRepeat = qMax(1, times); }
    // Whether an M-SEARCH is answered at all.
    void setAnswering(bool on) { m_answering = on; }

    // Unsolicited sends to `to`:`port`.
    void answerTo(const QHostAddress& to, quint16 port, const Announcement& announcement);
    void notifyTo(const QHostAddress& to, quint16 port, const Announcement& announcement, bool alive);

    QVector<Received> received() const { return m_received; }
    int searchesReceived() const;
    void clearReceived() { m_received.clear(); }

    static QByteArray answerText(const Announcement& announcement);
    static QByteArray notifyText(const Announcement& announcement, bool alive);

Q_SIGNALS:
    void searchReceived(const QByteArray& bytes, const QHostAddress& sender, quint16 senderPort);

private:
    void onReadyRead();
    void send(const QByteArray& bytes, const QHostAddress& to, quint16 port);

    QUdpSocket* m_listener = nullptr;
    QUdpSocket* m_sender = nullptr;
    QVector<Announcement> m_announcements;
    QVector<Received> m_received;
    int m_answerDelayMs = 0;
    int m_answerRepeat = 1;
    bool m_answering = true;
};

} // namespace lqsim
