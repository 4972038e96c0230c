/*
 * Checks the progress object that a job updates and the user interface reads: how size and current
 * value become a percentage, what a restart keeps, and which signals the end of a job sends and in
 * what order. Most tests run a start, advance and end sequence on one thread and look at values or
 * signals. The last one runs the job on a worker thread while this thread reads.
 */
#include "lqtest.h"

#include "image/dslrimageprogress.h"

#include <QSignalSpy>
#include <QThread>

namespace {

// Records the order in which the progress's signals arrive.
void recordSignals(DslrImageProgress& p, QStringList& log)
{
    using S = void (DslrImageProgress::*)();
    const QList<QPair<S, QString>> sigs{
        {&DslrImageProgress::inProgressChanged, "inProgressChanged"},
        {&DslrImageProgress::progressTitleChanged, "progressTitleChanged"},
        {&DslrImageProgress::progressSizeChanged, "progressSizeChanged"},
        {&DslrImageProgress::progressCurrentChanged, "progressCurrentChanged"},
        {&DslrImageProgress::progressChanged, "progressChanged"},
        {&DslrImageProgress::progressFinished, "progressFinished"},
        {&DslrImageProgress::progressCompleted, "progressCompleted"}};
    for (const auto& s : sigs) {
        // Copied out of the loop variable, because the lambda runs long after this loop has ended.
        const QString n = s.second;
        QObject::connect(&p, s.first, &p, [&log, n]() { log << n; });
    }
}

} // namespace

// Each test has its own progress object, so no size or title is carried from one test to the next.
class TestDslrImageProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newObjectIsIdle()
    {
        DslrImageProgress p;
        QCOMPARE(p.inProgress(), false);
        QCOMPARE(p.progress(), 0.0);
        QCOMPARE(p.progressTitle(), QString());
        QCOMPARE(p.progressSize(), quint64(0));
    }

    void percentage_data()
    {
        QTest::addColumn<quint64>("size");
        QTest::addColumn<quint64>("current");
        QTest::addColumn<double>("expected");
        QTest::newRow("quarter") << quint64(200) << quint64(50) << 25.0;
        // The percentage is not rounded to a whole number: 1 of 3 stays 33.33 and so on.
        QTest::newRow("fraction kept") << quint64(3) << quint64(1) << 100.0 / 3.0;
        // The value is not capped at 100: 300 of 200 reads as 150.
        QTest::newRow("beyond the size") << quint64(200) << quint64(300) << 150.0;
        // Without a size there is nothing to divide by, and the result is defined as 0.
        QTest::newRow("no size") << quint64(0) << quint64(50) << 0.0;
        // Large transfers must not overflow on the way to a percentage.
        QTest::newRow("huge") << (quint64(1) << 62) << (quint64(1) << 61) << 50.0;
    }

    void percentage()
    {
        QFETCH(quint64, size);
        QFETCH(quint64, current);
        QFETCH(double, expected);
        DslrImageProgress p;
        p.startProgress("x", size);
        p.setProgressCurrent(current);
        QCOMPARE(p.progress(), expected);
        QVERIFY(p.inProgress());
    }

    void restartWithoutSizeKeepsValues()
    {
        DslrImageProgress p;
        p.startProgress("x", 200);
        p.setProgressCurrent(50);
        // A size of 0 means that the size is not given, not that it is zero: 50 of 200 stays in
        // place and only the title changes. A job can thus rename its step without the bar jumping
        // back.
        p.startProgress("y", 0);
        QCOMPARE(p.progressSize(), quint64(200));
        QCOMPARE(p.progressCurrent(), quint64(50));
        QCOMPARE(p.progressTitle(), QString("y"));
        // A new size starts over.
        p.startProgress("z", 10);
        QCOMPARE(p.progressCurrent(), quint64(0));
    }

    void endSignals_data()
    {
        QTest::addColumn<bool>("complete");
        QTest::newRow("finish") << false;
        QTest::newRow("complete") << true;
    }

    void endSignals()
    {
        QFETCH(bool, complete);
        DslrImageProgress p;
        p.startProgress("x", 100);
        p.setProgressCurrent(10);
        QStringList log;
        // Recording starts after the job is under way, so the log holds only what ending it emits.
        recordSignals(p, log);
        if (complete)
            p.completeProgress();
        else
            p.finishProgress();
        // The two ways to end differ in the last signal alone. It comes after the change signals,
        // so a receiver of progressFinished or progressCompleted has already been told of the
        // reset values.
        const QStringList expected{"inProgressChanged", "progressTitleChanged", "progressSizeChanged",
                                   "progressCurrentChanged", "progressChanged",
                                   complete ? "progressCompleted" : "progressFinished"};
        QCOMPARE(log, expected);
        QCOMPARE(p.inProgress(), false);
        QCOMPARE(p.progressTitle(), QString());
        QCOMPARE(p.progressSize(), quint64(0));
        QCOMPARE(p.progressCurrent(), quint64(0));
    }

    void sameTitleEmitsNothing()
    {
        DslrImageProgress p;
        p.startProgress("a", 1);
        QSignalSpy spy(&p, &DslrImageProgress::progressTitleChanged);
        // The title set by startProgress counts as the current one, so setting it again is no
        // change.
        p.setProgressTitle("a");
        QCOMPARE(spy.count(), 0);
        p.setProgressTitle("b");
        QCOMPARE(spy.count(), 1);
    }

    // A job advances the progress on its own thread while the GUI thread
    // reads it; the signals reach a GUI-thread receiver queued, and the
    // last one seen reflects the final state.
    void advancedFromAnotherThread()
    {
        DslrImageProgress p;
        QObject receiver;
        int completed = 0;
        // The receiver lives on this thread while the signal is emitted on the worker, so Qt
        // queues the call. The counter is therefore only touched here and needs no lock.
        QObject::connect(&p, &DslrImageProgress::progressCompleted, &receiver, [&]() { ++completed; });
        QThread* worker = QThread::create([&p]() {
            for (int round = 0; round < 20; ++round) {
                p.startProgress(QString("job %1").arg(round), 1000);
                // Steps of 7 from 1 end at 995, so the highest percentage in a round is 99.5 and
                // the bound checked below holds throughout.
                for (quint64 i = 1; i <= 1000; i += 7)
                    p.setProgressCurrent(i);
                p.completeProgress();
            }
        });
        worker->start();
        while (!worker->isFinished()) {
            const double v = p.progress();
            QVERIFY(v >= 0.0 && v <= 100.0);
            // Delivers the completions queued so far; without it they would pile up until the
            // worker is done.
            QCoreApplication::processEvents();
        }
        worker->wait();
        delete worker;
        // Some completions can still be queued when the worker ends. All 20 have to arrive, one
        // for each round, as queued signals are not merged.
        QVERIFY(lqtest::waitFor([&]() { return completed == 20; }, lqtest::scaled(5000), "20 completions"));
        QCOMPARE(p.inProgress(), false);
    }
};

LQ_TEST_MAIN_CORE(TestDslrImageProgress)
#include "tst_dslrimageprogress.moc"
