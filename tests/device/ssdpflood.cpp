// A flood of SSDP answers from forged hosts, as a child program of the SSDP
// namespace test (it runs in a network namespace of the test's making).
//
//   ssdpflood <interface address> <first forged address> <hosts before> <hosts after> <answers each>
//
// It waits for the first M-SEARCH on the SSDP group (on the interface with
// the given address) and answers it from forged addresses counted up from
// the first one, each host `answers each` times under USNs of its own, with a
// location on its own address: first `hosts before` hosts, then it prints
// "BEFORE" and pauses 1 s (a camera answers meanwhile), then `hosts after`
// more. Nobody has these addresses: the answers leave with them as their
// sources (IP_FREEBIND, IP_TRANSPARENT), and what is sent to them goes nowhere. The sending
// is paced, so that what the searching side's socket buffer drops is not
// what is measured. At the end it prints "FLOOD <answers> answers from
// <hosts> hosts in <ms> ms" and exits; without a search it ends after 20 s.

#include "simssdpresponder.h"
#include "ssdpforged.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// `hosts` forged hosts from `first` on, in bursts of 20 datagrams or so with
// a short pause between.
int flood(quint32 first, int hosts, const QHostAddress& to, quint16 port, int answers)
{
    int sent = 0;
    for (int i = 0; i < hosts; ++i) {
        sent += lqtest::sendForgedAnswers(QHostAddress(first + quint32(i)), to, port, answers, 80);
        if ((i + 1) % qMax(1, 20 / qMax(1, answers)) == 0)
            QThread::msleep(2);
    }
    return sent;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: ssdpflood <interface address> <first forged address> <hosts before> "
                             "<hosts after> <answers each>\n");
        return 2;
    }
    const QHostAddress interfaceAddress(args.at(1));
    const quint32 first = QHostAddress(args.at(2)).toIPv4Address();
    const int before = qBound(0, args.at(3).toInt(), 100000);
    const int after = qBound(0, args.at(4).toInt(), 100000);
    const int answers = qBound(1, args.at(5).toInt(), 100);

    lqsim::SimSsdpResponder listener;
    listener.setAnswering(false);
    if (!listener.start(lqsim::SimSsdpResponder::SsdpPort, interfaceAddress)) {
        std::fprintf(stderr, "ssdpflood: cannot listen for searches on %s\n", qPrintable(interfaceAddress.toString()));
        return 1;
    }
    say(QStringLiteral("LISTENING"));
    bool flooded = false;
    QObject::connect(&listener, &lqsim::SimSsdpResponder::searchReceived, &app,
                     [&](const QByteArray&, const QHostAddress& sender, quint16 port) {
                         if (flooded)
                             return;
                         flooded = true;
                         QElapsedTimer clock;
                         clock.start();
                         int sent = flood(first, before, sender, port, answers);
                         say(QStringLiteral("BEFORE %1").arg(sent));
                         QThread::msleep(1000);
                         sent += flood(first + quint32(before), after, sender, port, answers);
                         say(QStringLiteral("FLOOD %1 answers from %2 hosts in %3 ms")
                                 .arg(sent)
                                 .arg(before + after)
                                 .arg(clock.elapsed()));
                         app.quit();
                     });
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    return app.exec();
}
