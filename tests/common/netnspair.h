#pragma once
// Two network namespaces joined by a veth pair, for tests whose peers must
// meet on a real broadcast- and multicast-capable link (loopback is neither
// in the application's eyes): the test makes them with addresses of its
// choosing, runs child programs inside them and reads their output lines,
// and removes everything again (deleting a namespace takes its end of the
// pair, and the pair goes).

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;

namespace lqtest {

// Runs `ip` with a bounded wait; true on exit code 0 (otherwise a warning
// with what ip said).
bool runIp(const QStringList& args);

class NetnsPair : public QObject
{
    Q_OBJECT
public:
    ~NetnsPair() override;

    // Namespaces "<tag>a" and "<tag>b" with the addresses (a /24 each) on
    // their ends of the pair, loopback up, and the multicast route on the
    // link. False when any step fails.
    bool create(const QString& tag, const QString& addressA, const QString& addressB);
    void remove();
    QString nsA() const { return m_nsA; }
    QString nsB() const { return m_nsB; }

    // Starts `program` with `args` in namespace `ns`, behind `wrapper` when
    // given; its standard output is collected line by line.
    QProcess* start(const QString& ns, const QString& program, const QStringList& args,
                    const QStringList& wrapper = {});
    QStringList lines(QProcess* process) const { return m_lines.value(process); }
    // Waits (bounded) for a line that starts with `prefix`.
    bool waitForLine(QProcess* process, const QString& prefix, int timeoutMs, QString* line = nullptr);
    // Ends every child started so far (killed) and forgets them.
    void stopAll();

private:
    QString m_nsA;
    QString m_nsB;
    QList<QProcess*> m_processes;
    QHash<QProcess*, QStringList> m_lines;
};

} // namespace lqtest
