#include "lqtest.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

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
    void startsShowsWindowAndClosesCleanly_data()
    {
        QTest::addColumn<QString>("dpi");
        QTest::addColumn<double>("scaleFactor");
        QTest::newRow("96 dpi") << "96" << 1.0;
        QTest::newRow("144 dpi") << "144" << 1.5;
    }

    void startsShowsWindowAndClosesCleanly()
    {
        QFETCH(QString, dpi);
        QFETCH(double, scaleFactor);
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (the suite runs under Xvfb)");
        // A first start on an empty HOME: the scale factor comes from the screen.
        QTemporaryDir home(lqtest::homePath() + QStringLiteral("/home-XXXXXX"));
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("QT_FONT_DPI"), dpi);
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

        QSettings ini(home.path() + QStringLiteral("/.config/Lumenquarters/qLumenquarters.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("General/ScaleFactor")).toDouble(), scaleFactor);

        static const QRegularExpression qmlNoise(QStringLiteral("qrc:/|\\.qml:|QML|ReferenceError|TypeError"));
        QVERIFY2(!qmlNoise.match(err).hasMatch(), qPrintable(err));
    }
};

LQ_TEST_MAIN_CORE(TestStartup)
#include "tst_startup.moc"
