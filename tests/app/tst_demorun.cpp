#include "lqtest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>

// Runs `bash scripts/run --demo` as a user does, on this build's own
// programs (LQ_RUN_BUILD) and on a virtual display of its own, so that no
// other test's window is in the way.
class TestDemoRun : public QObject
{
    Q_OBJECT
private:
    QProcess m_display;
    QString m_displayName;

    // The direct children of a process, by the kernel's own list.
    static QList<qint64> childrenOf(qint64 pid)
    {
        QList<qint64> children;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile file(tasks.filePath(task) + QStringLiteral("/children"));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& word : file.readAll().split(' ')) {
                bool ok = false;
                const qint64 child = word.trimmed().toLongLong(&ok);
                if (ok)
                    children << child;
            }
        }
        return children;
    }

    static QString commandOf(qint64 pid)
    {
        QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLocal8Bit(file.readAll()).trimmed();
    }

    // The script itself or its child that runs `command` (the script hands
    // its process to the program when there is no camera to stop after it),
    // 0 when there is none.
    static qint64 childRunning(qint64 scriptPid, const QString& command)
    {
        if (commandOf(scriptPid) == command)
            return scriptPid;
        for (qint64 child : childrenOf(scriptPid))
            if (commandOf(child) == command)
                return child;
        return 0;
    }

    // A process that still runs (a zombie has ended and counts as gone).
    static bool isRunning(qint64 pid)
    {
        if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH))
            return false;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        return close > 0 && text.mid(close + 2, 1) != "Z";
    }

    QString xdotool(const QStringList& arguments)
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_displayName);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(lqtest::scaled(20000)) || tool.exitCode() != 0)
            return QString();
        return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    }

    // The program's window on this test's display, empty when there is none.
    QString programWindow()
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^qLumenquarters$")})
            .section(QLatin1Char('\n'), 0, 0);
    }

    // The first file in `folder` that is a whole JPEG (its start and end
    // markers are there: a picture still being written does not count).
    static QString wholeJpegIn(const QDir& folder)
    {
        for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray data = file.readAll();
            if (data.startsWith("\xFF\xD8") && data.endsWith("\xFF\xD9"))
                return file.fileName();
        }
        return QString();
    }

    // Starts the script with the demo on this build; `extra` adds to or
    // overrides its environment.
    void startDemo(QProcess& script, const QTemporaryDir& home, const QProcessEnvironment& extra)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("DISPLAY"), m_displayName);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("LQ_RUN_BUILD"), QStringLiteral(LQ_BUILD_DIR));
        env.insert(QStringLiteral("LQ_DEMO_DIR"), home.path() + QStringLiteral("/demo"));
        // The device manager's trace says when a camera has become active.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("lq.device.manager.debug=true"));
        env.remove(QStringLiteral("QT_LOGGING_CONF"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        for (const QString& name : extra.keys())
            env.insert(name, extra.value(name));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral("bash"), {lqtest::sourcePath() + QStringLiteral("/scripts/run"), QStringLiteral("--demo")});
    }

    // Asks the program to close as a desktop does and waits for the script.
    static void closeProgram(QProcess& script, qint64 appPid, QString* output)
    {
        ::kill(pid_t(appPid), SIGTERM);
        const bool ended = script.waitForFinished(lqtest::scaled(30000));
        *output += QString::fromLocal8Bit(script.readAll());
        QVERIFY2(ended, qPrintable(*output));
        QCOMPARE(script.exitStatus(), QProcess::NormalExit);
        QVERIFY2(script.exitCode() == 0, qPrintable(*output));
    }

    static void stopLeftovers(QProcess& script, qint64 appPid, qint64 camsimPid)
    {
        for (qint64 pid : {appPid, camsimPid})
            if (isRunning(pid))
                ::kill(pid_t(pid), SIGKILL);
        if (script.state() != QProcess::NotRunning) {
            script.kill();
            script.waitForFinished(5000);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                 "xdotool is missing (scripts/setup installs it)");
        // A display of this test's own: the first free number, written by
        // the server to its standard output once it accepts clients. It
        // must not reset when its last client leaves: the window lookups
        // come and go while the program connects, and a client connecting
        // during a reset is refused.
        m_display.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                  QStringLiteral("0"), QStringLiteral("1280x720x24"), QStringLiteral("-nolisten"),
                                                  QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QVERIFY2(m_display.waitForStarted(lqtest::scaled(10000)), qPrintable(m_display.errorString()));
        QVERIFY(lqtest::waitFor([&] { return m_display.canReadLine() || m_display.state() == QProcess::NotRunning; },
                                20000, QStringLiteral("the virtual display")));
        const QByteArray number = m_display.readLine().trimmed();
        QVERIFY2(!number.isEmpty(), qPrintable(QString::fromLocal8Bit(m_display.readAllStandardError())));
        m_displayName = QStringLiteral(":") + QString::fromLatin1(number);
    }

    void cleanupTestCase()
    {
        if (m_display.state() != QProcess::NotRunning) {
            m_display.terminate();
            if (!m_display.waitForFinished(10000))
                m_display.kill();
        }
    }

    // The program comes up with the simulated camera active, through the
    // Nikon address entry, a capture from its camera screen lands in the
    // save folder, and when the program ends the simulator ends with it.
    void demoCameraIsActiveAndStopsWithTheProgram()
    {
        QTemporaryDir home(lqtest::homePath() + QStringLiteral("/demo-XXXXXX"));
        QProcess script;
        startDemo(script, home, QProcessEnvironment());
        QVERIFY2(script.waitForStarted(10000), qPrintable(script.errorString()));
        QString output;
        qint64 appPid = 0;
        qint64 camsimPid = 0;
        [&] {
            const bool active = lqtest::waitFor(
                [&] {
                    output += QString::fromLocal8Bit(script.readAll());
                    return output.contains(QLatin1String("active camera: Nikon Corporation D7100"))
                        || script.state() == QProcess::NotRunning;
                },
                90000, QStringLiteral("the demo camera to become active"));
            QVERIFY(active);
            QVERIFY2(script.state() == QProcess::Running, qPrintable(output));
            QVERIFY2(!output.contains(QLatin1String("no demo camera")), qPrintable(output));
            appPid = childRunning(script.processId(), QStringLiteral("qLumenquarters"));
            camsimPid = childRunning(script.processId(), QStringLiteral("lq-camsim"));
            QVERIFY2(appPid > 0 && camsimPid > 0 && appPid != script.processId(), qPrintable(output));
            // The address went in as the Nikon Wi-Fi button's entry keeps it.
            QFile ini(home.path() + QStringLiteral("/demo/config/Lumenquarters/qLumenquarters.ini"));
            QVERIFY(ini.open(QIODevice::ReadOnly));
            QVERIFY(ini.readAll().contains("LastWifiIp=127.0.0.1"));

            // A capture from the camera screen as a user takes one: the
            // camera screen has come up with the keys, so once the window
            // has the display's input focus, Alt takes a picture (with live
            // view running Return would film).
            const QString window = programWindow();
            QVERIFY2(!window.isEmpty(), "no program window on the display");
            QVERIFY(lqtest::waitFor(
                [&] {
                    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
                    return xdotool({QStringLiteral("getwindowfocus")}) == window;
                },
                30000, QStringLiteral("the program's window to have the input focus")));
            const QDir pictures(home.path() + QStringLiteral("/demo/pictures"));
            QString saved;
            QElapsedTimer sincePress;
            const bool landed = lqtest::waitFor(
                [&] {
                    output += QString::fromLocal8Bit(script.readAll());
                    saved = wholeJpegIn(pictures);
                    if (!saved.isEmpty() || script.state() == QProcess::NotRunning)
                        return true;
                    // A press the window took before its focus had reached
                    // the camera screen did nothing: a user presses again
                    // when no picture has come after a good while.
                    if (!sincePress.isValid() || sincePress.elapsed() > lqtest::scaled(20000)) {
                        xdotool({QStringLiteral("key"), QStringLiteral("alt")});
                        sincePress.start();
                    }
                    return false;
                },
                120000, QStringLiteral("a captured picture in the save folder"));
            QVERIFY2(landed && !saved.isEmpty(), qPrintable(output));

            closeProgram(script, appPid, &output);
            QVERIFY2(!isRunning(appPid), "the program still runs");
            QVERIFY2(!isRunning(camsimPid), "the simulated camera still runs after the program ended");
        }();
        stopLeftovers(script, appPid, camsimPid);
    }

    // A demo camera that cannot start is named in one line, and the program
    // starts without it.
    void programStartsWithoutADemoCamera_data()
    {
        QTest::addColumn<bool>("portTaken");
        QTest::addColumn<QString>("reason");
        QTest::newRow("port taken") << true << QStringLiteral("lq-camsim: cannot listen on 127.0.0.1:%1");
        QTest::newRow("simulator missing") << false << QStringLiteral("%1/tests/sim/lq-camsim is missing");
    }

    void programStartsWithoutADemoCamera()
    {
        QFETCH(bool, portTaken);
        QFETCH(QString, reason);
        QTemporaryDir home(lqtest::homePath() + QStringLiteral("/demo-XXXXXX"));
        QProcessEnvironment env;
        QTcpServer taken;
        if (portTaken) {
            QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
            env.insert(QStringLiteral("LQ_DEMO_PORT"), QString::number(taken.serverPort()));
            reason = reason.arg(taken.serverPort());
        } else {
            // A build folder with the program and without the simulator.
            const QString build = home.path() + QStringLiteral("/build");
            QVERIFY(QDir().mkpath(build + QStringLiteral("/src")));
            QVERIFY(QFile::link(QStringLiteral(LQ_APP_PATH), build + QStringLiteral("/src/qLumenquarters")));
            env.insert(QStringLiteral("LQ_RUN_BUILD"), build);
            reason = reason.arg(build);
        }
        QProcess script;
        startDemo(script, home, env);
        QVERIFY2(script.waitForStarted(10000), qPrintable(script.errorString()));
        QString output;
        qint64 appPid = 0;
        [&] {
            QVERIFY(lqtest::waitFor(
                [&] {
                    output += QString::fromLocal8Bit(script.readAll());
                    appPid = childRunning(script.processId(), QStringLiteral("qLumenquarters"));
                    return (appPid > 0 && !programWindow().isEmpty())
                        || script.state() == QProcess::NotRunning;
                },
                60000, QStringLiteral("the program's window")));
            QVERIFY2(script.state() == QProcess::Running, qPrintable(output));
            QVERIFY2(childRunning(script.processId(), QStringLiteral("lq-camsim")) == 0, qPrintable(output));
            closeProgram(script, appPid, &output);
            const QString line = QStringLiteral("scripts/run: no demo camera (%1); starting qLumenquarters without it\n").arg(reason);
            QVERIFY2(output.startsWith(line), qPrintable(output));
            QCOMPARE(output.count(QLatin1String("scripts/run:")), 1);
            QVERIFY2(!output.contains(QLatin1String("active camera:")), qPrintable(output));
        }();
        stopLeftovers(script, appPid, 0);
    }
};

LQ_TEST_MAIN_CORE(TestDemoRun)
#include "tst_demorun.moc"
