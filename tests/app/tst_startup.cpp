#include "lqtest.h"

#include <QProcess>
#include <QRegularExpression>

#include <csignal>

// Starts the real program on the test's X display, waits until its window is
// mapped, asks it to close the way a desktop or a terminal does, and checks
// a clean exit with nothing from the QML engine on stderr.
class TestStartup : public QObject
{
    Q_OBJECT
private:
    static bool windowIsMapped()
    {
        QProcess xwininfo;
        xwininfo.start(QStringLiteral("xwininfo"), { QStringLiteral("-root"), QStringLiteral("-tree") });
        if (!xwininfo.waitForFinished(5000))
            return false;
        const QString out = QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
        return out.contains(QStringLiteral("\"qLumenquarters\": (\"qLumenquarters\""))
            && out.contains(QStringLiteral("1280x720"));
    }

private Q_SLOTS:
    void startsShowsWindowAndClosesCleanly()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (the suite runs under Xvfb)");
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), lqtest::homePath());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(LQ_APP_PATH), QStringList());
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));

        const bool mapped = lqtest::waitFor([&] { return windowIsMapped() || app.state() == QProcess::NotRunning; },
                                            30000, QStringLiteral("the main window to appear"));
        QVERIFY(mapped);
        QVERIFY2(app.state() == QProcess::Running, app.readAllStandardError().constData());

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(20000));
        const QString err = QString::fromLocal8Bit(app.readAllStandardError());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == 0, qPrintable(err));

        static const QRegularExpression qmlNoise(QStringLiteral("qrc:/|\\.qml:|QML|ReferenceError|TypeError"));
        QVERIFY2(!qmlNoise.match(err).hasMatch(), qPrintable(err));
    }
};

LQ_TEST_MAIN_CORE(TestStartup)
#include "tst_startup.moc"
