#include "lqtest.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>

// Starts the real program on the test's X display, waits until its window is
// mapped, asks it to close the way a desktop or a terminal does, and checks
// a clean exit that printed nothing at all.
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

    // What a run of the program left behind.
    struct Run
    {
        bool ok = false;
        QString out;
        QString err;
    };

    // Starts the program on a fresh HOME with `extraEnv`, waits until its
    // window is mapped, asks it to close the way a desktop or a terminal
    // does, and checks a clean exit. `home` keeps the settings for a look.
    static Run runOnce(const QTemporaryDir& home, const QProcessEnvironment& extraEnv)
    {
        Run run;
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The developer's own logging rules are not the program's defaults.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        env.remove(QStringLiteral("QT_LOGGING_CONF"));
        for (const QString& name : extraEnv.keys())
            env.insert(name, extraEnv.value(name));
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(LQ_APP_PATH), QStringList());
        // The sanitizer build shows its window in about five seconds on a
        // machine with a core to spare, ten times that with every core
        // shared between ten busy processes: the waits are for a hang, not
        // for a slow start.
        [&] {
            QVERIFY2(app.waitForStarted(lqtest::scaled(10000)), qPrintable(app.errorString()));
            // Each look starts a process, and the program's start is what
            // the machine should spend its time on: a look a quarter of a
            // second, not one after the other.
            QElapsedTimer sinceLook;
            const bool mapped = lqtest::waitFor(
                [&] {
                    if (app.state() == QProcess::NotRunning)
                        return true;
                    if (sinceLook.isValid() && sinceLook.elapsed() < 250)
                        return false;
                    sinceLook.start();
                    return windowIsMapped();
                },
                60000, QStringLiteral("the main window to appear"));
            QVERIFY(mapped);
            // Everything it printed so far belongs to the run as well.
            run.err = QString::fromLocal8Bit(app.readAllStandardError());
            QVERIFY2(app.state() == QProcess::Running, qPrintable(run.err));

            ::kill(pid_t(app.processId()), SIGTERM);
            QVERIFY(app.waitForFinished(lqtest::scaled(30000)));
            run.out = QString::fromLocal8Bit(app.readAllStandardOutput());
            run.err += QString::fromLocal8Bit(app.readAllStandardError());
            QCOMPARE(app.exitStatus(), QProcess::NormalExit);
            QVERIFY2(app.exitCode() == 0, qPrintable(run.err));
            run.ok = true;
        }();
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        return run;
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
        QProcessEnvironment env;
        env.insert(QStringLiteral("QT_FONT_DPI"), dpi);
        const Run run = runOnce(home, env);
        if (!run.ok)
            return; // the failure is recorded

        QSettings ini(home.path() + QStringLiteral("/.config/Lumenquarters/qLumenquarters.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("General/ScaleFactor")).toDouble(), scaleFactor);

        static const QRegularExpression qmlNoise(QStringLiteral("qrc:/|\\.qml:|QML|ReferenceError|TypeError"));
        QVERIFY2(!qmlNoise.match(run.err).hasMatch(), qPrintable(run.err));
        // A clean run is a quiet one: the traces of the views and of the
        // program's own classes are debug output, off unless asked for.
        QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
        // Looking for a microphone, Qt's sound back end says so when the
        // machine runs no sound server (this one has none): a notice of the
        // platform, the only line allowed.
        QString err = run.err;
        err.remove(QStringLiteral("PulseAudioService: pa_context_connect() failed\n"));
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }

    // The traces are only off by default: a logging rule brings them back.
    void loggingRulesTurnViewTracesOn()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (the suite runs under Xvfb)");
        QTemporaryDir home(lqtest::homePath() + QStringLiteral("/home-XXXXXX"));
        QProcessEnvironment env;
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qml.debug=true"));
        const Run run = runOnce(home, env);
        if (!run.ok)
            return; // the failure is recorded
        // Messages of a named category are printed after its name.
        QVERIFY2(run.err.contains(QLatin1String("qml: windowRoot completed")), qPrintable(run.err));
    }
};

LQ_TEST_MAIN_CORE(TestStartup)
#include "tst_startup.moc"
