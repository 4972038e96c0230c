#include "lqtest.h"

#include <QProcess>

// The suite's sanitizer reports name the functions of the stack, on any
// machine the test command set up: a probe built like every test trips
// AddressSanitizer and UndefinedBehaviorSanitizer in functions of its own,
// run with the environment the suite gives its tests.
class TestSanitizerReport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reportNamesTheFunction_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("finding");
        QTest::addColumn<QString>("function");
        QTest::newRow("address") << "address" << "heap-buffer-overflow" << "lqSanitizerProbeHeapOverflow";
        QTest::newRow("undefined") << "undefined" << "signed integer overflow" << "lqSanitizerProbeSignedOverflow";
    }

    void reportNamesTheFunction()
    {
#ifndef LQ_SANITIZED
        QSKIP("this build has no sanitizers");
#else
        QFETCH(QString, mode);
        QFETCH(QString, finding);
        QFETCH(QString, function);
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The report is what matters here, not a core dump of the probe.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":abort_on_error=0:detect_leaks=0");
        env.insert("UBSAN_OPTIONS", env.value("UBSAN_OPTIONS") + ":print_stacktrace=1:halt_on_error=1");
        probe.setProcessEnvironment(env);
        probe.start(LQ_SANITIZER_PROBE, {mode});
        QVERIFY2(probe.waitForFinished(lqtest::scaled(60000)), "the probe did not finish");
        const QString report = QString::fromLocal8Bit(probe.readAllStandardError());
        QVERIFY2(probe.exitCode() != 0, qPrintable("the probe was not stopped by its sanitizer:\n" + report));
        QVERIFY2(report.contains(finding), qPrintable(report));
        QVERIFY2(report.contains(function) && report.contains("sanitizerprobe.cpp"),
                 qPrintable("the sanitizer's stack does not name the function:\n" + report));
#endif
    }
};

LQ_TEST_MAIN(TestSanitizerReport)
#include "tst_sanitizerreport.moc"
