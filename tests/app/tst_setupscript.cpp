/*
 * Runs scripts/setup through bash with a folder of small fake tools first on its PATH, then judges
 * the run by its exit code, its printed text and the apt-get calls that got through. Each data row
 * sets how often the fake apt-get refuses and how long the script may wait. The fake keeps its
 * state in two files of the temporary folder, since every call is a process of its own.
 */
#include "lqtest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// `scripts/setup` when another package manager holds the system's lock: it
// says so, waits, and installs once the lock is free; a lock that stays held
// ends it, bounded, with apt's own word. The package tools are stand-ins on
// the PATH that report every package missing and refuse with apt's lock
// message a given number of times, so nothing is installed.
class TestSetupScript : public QObject
{
    Q_OBJECT
private:
    // The execute permission lets the shell find the tool on the PATH; false means it could not be
    // written or made executable.
    static bool writeTool(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("#!/bin/sh\n" + text);
        file.close();
        return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private Q_SLOTS:
    void waitsForThePackageLock_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<int>("limit"); // seconds
        QTest::addColumn<bool>("installs");
        QTest::newRow("lock freed after two tries") << 2 << 60 << true;
        // 1000 refusals are far more than fit into a wait of 2 seconds, so the limit ends this
        // run, not the count.
        QTest::newRow("lock never freed") << 1000 << 2 << false;
    }

    void waitsForThePackageLock()
    {
        QFETCH(int, refusals);
        QFETCH(int, limit);
        QFETCH(bool, installs);
        QTemporaryDir dir(lqtest::homePath() + QStringLiteral("/setup-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QByteArray calls = dir.filePath(QStringLiteral("calls")).toLocal8Bit();
        const QByteArray count = dir.filePath(QStringLiteral("count")).toLocal8Bit();
        QVERIFY(writeTool(bin + QStringLiteral("/dpkg-query"), "exit 1\n"));
        // As root: the script installs only then.
        QVERIFY(writeTool(bin + QStringLiteral("/id"), "echo 0\n"));
        // Counts its calls from 0 and logs only those it lets through. With 2 refusals, calls 0
        // and 1 exit with 100, and calls 2 and 3 append their first argument to the log.
        QVERIFY(writeTool(bin + QStringLiteral("/apt-get"),
                          "n=$(cat '" + count + "' 2>/dev/null || echo 0)\n"
                          "echo $((n + 1)) >'" + count + "'\n"
                          "if [ \"$n\" -lt " + QByteArray::number(refusals) + " ]; then\n"
                          "  echo 'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)' >&2\n"
                          "  exit 100\n"
                          "fi\n"
                          "echo \"$1\" >>'" + calls + "'\n"));

        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The fakes come first and hide the real tools; the rest of the PATH still supplies bash
        // and cat.
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("LQ_APT_LOCK_WAIT"), QString::number(limit));
        script.setProcessEnvironment(env);
        // The lock message goes to standard error, so both channels are read as one text.
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral("bash"), {lqtest::sourcePath() + QStringLiteral("/scripts/setup")});
        QVERIFY2(script.waitForStarted(10000), qPrintable(script.errorString()));
        const bool ended = script.waitForFinished(lqtest::scaled(180000));
        const QString output = QString::fromLocal8Bit(script.readAll());
        QVERIFY2(ended, qPrintable(output));
        // Exactly once, however many tries were refused: the notice must not repeat with each
        // retry.
        QCOMPARE(output.count(QLatin1String("another package manager holds the lock; waiting for it")), 1);

        QFile log(QString::fromLocal8Bit(calls));
        if (installs) {
            QVERIFY2(script.exitCode() == 0, qPrintable(output));
            QVERIFY(log.open(QIODevice::ReadOnly));
            QCOMPARE(log.readAll(), QByteArray("update\ninstall\n"));
            QVERIFY2(output.contains(QLatin1String("scripts/setup: done")), qPrintable(output));
        } else {
            QVERIFY2(script.exitCode() != 0, qPrintable(output));
            // The log is created by the first call let through, so its absence shows that none
            // was.
            QVERIFY(!log.exists());
            QVERIFY2(output.contains(QLatin1String("still holds the lock")), qPrintable(output));
            QVERIFY2(output.contains(QLatin1String("E: Could not get lock")), qPrintable(output));
        }
    }
};

LQ_TEST_MAIN_CORE(TestSetupScript)
#include "tst_setupscript.moc"
