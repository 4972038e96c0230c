// An unpaced flood of SSDP answers from forged hosts, with a camera's answer
// in the middle of it, as a child program of the SSDP namespace test (it
// runs in a network namespace of the test's making).
//
//   ssdpburst <interface address> <first forged address> <hosts> <answers each> <searches>
//             <camera address> <camera USN> <camera location> <camera answers>
//             [<ms to wait for the searches after the first>]
//
// It listens for M-SEARCH requests on the SSDP group (on the interface with
// the given address) and answers each of the first `searches` with a burst:
// every forged host (counted up from the first address) sends its share of
// `answers each` answers, each under a USN of its own and with a location on
// its own address, as fast as one socket can send them; within every burst
// the camera answers `camera answers` times (a camera may send its answer
// more than once, UDP being what it is), from the camera's address, evenly
// spread (once: halfway). So the flood starts before each of the camera's
// answers and goes on after it, and nothing waits for the searching side
// to read. The forged
// addresses need not be anyone's: the socket may send from any address
// (IP_TRANSPARENT).
//
// It prints "BURST <n>: <answers> answers in <ms> ms, the camera's after
// <answers>, ..." for each burst and, after the last burst or the given
// time (8 s unless told) after the first search, "FLOOD <answers> answers
// from <hosts> hosts in <ms> ms"; without any search it ends after 30 s. A
// searching side slowed by a loaded machine sends its later requests late:
// the test gives the time its other waits get.

#include "simssdpresponder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTimer>
#include <QVector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Datagrams handed to the kernel in one call.
constexpr int kBatch = 64;

// One socket that sends each datagram from an address of the caller's
// choosing, in batches.
class ForgedSender
{
public:
    ForgedSender()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (m_fd >= 0 && (::setsockopt(m_fd, IPPROTO_IP, IP_TRANSPARENT, &on, sizeof on) != 0
                          || ::setsockopt(m_fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~ForgedSender()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0; }

    void add(quint32 from, const QByteArray& text)
    {
        m_pending.append({from, text});
        if (m_pending.size() == kBatch)
            flush();
    }

    // Sends what is pending; the number of datagrams sent so far.
    int flush()
    {
        if (m_pending.isEmpty())
            return m_sent;
        mmsghdr messages[kBatch];
        iovec vectors[kBatch];
        union Control {
            cmsghdr header;
            char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
        } controls[kBatch];
        std::memset(messages, 0, sizeof messages);
        std::memset(controls, 0, sizeof controls);
        for (int i = 0; i < m_pending.size(); ++i) {
            vectors[i].iov_base = const_cast<char*>(m_pending.at(i).text.constData());
            vectors[i].iov_len = size_t(m_pending.at(i).text.size());
            msghdr& m = messages[i].msg_hdr;
            m.msg_name = &m_to;
            m.msg_namelen = sizeof m_to;
            m.msg_iov = &vectors[i];
            m.msg_iovlen = 1;
            m.msg_control = controls[i].bytes;
            m.msg_controllen = sizeof controls[i].bytes;
            cmsghdr* c = CMSG_FIRSTHDR(&m);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info {};
            info.ipi_spec_dst.s_addr = htonl(m_pending.at(i).from);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        }
        int offset = 0;
        while (offset < m_pending.size()) {
            const int n = ::sendmmsg(m_fd, messages + offset, unsigned(m_pending.size() - offset), 0);
            if (n <= 0)
                break;
            offset += n;
        }
        m_sent += offset;
        m_pending.clear();
        return m_sent;
    }

    void setTarget(const QHostAddress& to, quint16 port)
    {
        m_to = sockaddr_in {};
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(port);
        m_to.sin_addr.s_addr = htonl(to.toIPv4Address());
    }
    int sent() const { return m_sent; }

private:
    struct Pending
    {
        quint32 from;
        QByteArray text;
    };
    int m_fd = -1;
    sockaddr_in m_to {};
    QVector<Pending> m_pending;
    int m_sent = 0;
};

QByteArray forgedAnswer(quint32 host, int k)
{
    const QString address = QHostAddress(host).toString();
    lqsim::SimSsdpResponder::Announcement a;
    a.usn = QStringLiteral("uuid:forged-%1-%2::upnp:rootdevice").arg(address).arg(k);
    a.location = QStringLiteral("http://%1:80/desc.xml").arg(address);
    return lqsim::SimSsdpResponder::answerText(a);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 10 && args.size() != 11) {
        std::fprintf(stderr, "usage: ssdpburst <interface address> <first forged address> <hosts> <answers each> "
                             "<searches> <camera address> <camera USN> <camera location> <camera answers> "
                             "[<ms to wait for the searches after the first>]\n");
        return 2;
    }
    const int searchesWithinMs = args.size() == 11 ? qBound(1000, args.at(10).toInt(), 600000) : 8000;
    const QHostAddress interfaceAddress(args.at(1));
    const quint32 first = QHostAddress(args.at(2)).toIPv4Address();
    const int hosts = qBound(1, args.at(3).toInt(), 100000);
    const int answers = qBound(1, args.at(4).toInt(), 100);
    const int searches = qBound(1, args.at(5).toInt(), 10);
    const quint32 cameraHost = QHostAddress(args.at(6)).toIPv4Address();
    lqsim::SimSsdpResponder::Announcement camera;
    camera.usn = args.at(7);
    camera.location = args.at(8);
    const QByteArray cameraAnswer = lqsim::SimSsdpResponder::answerText(camera);
    const int cameraAnswers = qBound(1, args.at(9).toInt(), 10);

    ForgedSender sender;
    if (!sender.isValid()) {
        std::fprintf(stderr, "ssdpburst: no socket that sends from any address\n");
        return 1;
    }
    lqsim::SimSsdpResponder listener;
    listener.setAnswering(false);
    if (!listener.start(lqsim::SimSsdpResponder::SsdpPort, interfaceAddress)) {
        std::fprintf(stderr, "ssdpburst: cannot listen for searches on %s\n", qPrintable(interfaceAddress.toString()));
        return 1;
    }
    // Every burst's datagrams are made before the first search, so that a
    // burst costs only the sending.
    QVector<QVector<QByteArray>> bursts(searches);
    for (int b = 0; b < searches; ++b) {
        for (int k = answers * b / searches; k < answers * (b + 1) / searches; ++k) {
            for (int i = 0; i < hosts; ++i)
                bursts[b].append(forgedAnswer(first + quint32(i), k));
        }
    }
    say(QStringLiteral("LISTENING"));

    int burst = 0;
    bool finished = false;
    QElapsedTimer clock;
    // The camera's answers are not the flood's.
    const auto finish = [&] {
        if (finished)
            return;
        finished = true;
        say(QStringLiteral("FLOOD %1 answers from %2 hosts in %3 ms")
                .arg(sender.flush() - burst * cameraAnswers)
                .arg(hosts)
                .arg(clock.elapsed()));
        app.quit();
    };
    QObject::connect(&listener, &lqsim::SimSsdpResponder::searchReceived, &app,
                     [&](const QByteArray&, const QHostAddress& from, quint16 port) {
                         if (burst >= searches || finished)
                             return;
                         if (burst == 0) {
                             clock.start();
                             QTimer::singleShot(searchesWithinMs, &app, finish);
                         }
                         sender.setTarget(from, port);
                         const QVector<QByteArray>& texts = bursts.at(burst);
                         QList<int> cameraAt;
                         for (int c = 1; c <= cameraAnswers; ++c)
                             cameraAt.append(int(qint64(texts.size()) * c / (cameraAnswers + 1)));
                         QElapsedTimer took;
                         took.start();
                         const int before = sender.sent();
                         for (int i = 0; i < texts.size(); ++i) {
                             if (cameraAt.contains(i))
                                 sender.add(cameraHost, cameraAnswer);
                             sender.add(first + quint32(i % hosts), texts.at(i));
                         }
                         const int sent = sender.flush() - before - cameraAnswers;
                         QStringList at;
                         for (int i : qAsConst(cameraAt))
                             at.append(QString::number(i));
                         say(QStringLiteral("BURST %1: %2 answers in %3 ms, the camera's after %4")
                                 .arg(burst)
                                 .arg(sent)
                                 .arg(took.elapsed())
                                 .arg(at.join(QStringLiteral(", "))));
                         if (++burst == searches)
                             finish();
                     });
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}
