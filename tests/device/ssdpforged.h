#pragma once
// SSDP answers from a forged host, for the flood tests: a plain socket bound
// to the forged address (IP_FREEBIND and IP_TRANSPARENT, which the flood
// program has in its namespace: nobody need have the address) sends `answers`
// answers to `to`:`port`, each under a USN of its own, all naming the
// location "http://<forged>:<locationPort>/desc.xml". Returns the number
// of datagrams sent.

#include "simssdpresponder.h"

#include <QHostAddress>
#include <QVector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lqtest {

// Sends each announcement as an answer from `from` to `to`:`port` through
// one socket; the number of datagrams sent.
inline int sendAnswersFrom(const QHostAddress& from, const QHostAddress& to, quint16 port,
                           const QVector<lqsim::SimSsdpResponder::Announcement>& announcements)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_TRANSPARENT, &on, sizeof on);
    sockaddr_in source {};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from.toIPv4Address());
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(to.toIPv4Address());
    int sent = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0) {
        for (const lqsim::SimSsdpResponder::Announcement& a : announcements) {
            const QByteArray text = lqsim::SimSsdpResponder::answerText(a);
            if (::sendto(fd, text.constData(), size_t(text.size()), 0, reinterpret_cast<sockaddr*>(&target),
                         sizeof target)
                == text.size())
                ++sent;
        }
    }
    ::close(fd);
    return sent;
}

inline int sendForgedAnswers(const QHostAddress& forged, const QHostAddress& to, quint16 port, int answers,
                             quint16 locationPort)
{
    const QString host = forged.toString();
    QVector<lqsim::SimSsdpResponder::Announcement> announcements;
    for (int k = 0; k < answers; ++k) {
        lqsim::SimSsdpResponder::Announcement a;
        a.usn = QStringLiteral("uuid:forged-%1-%2::upnp:rootdevice").arg(host).arg(k);
        a.location = QStringLiteral("http://%1:%2/desc.xml").arg(host).arg(locationPort);
        announcements.append(a);
    }
    return sendAnswersFrom(forged, to, port, announcements);
}

} // namespace lqtest
