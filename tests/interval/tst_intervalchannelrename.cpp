#include "lqtest.h"
#include "signallog.h"

#include "interval/intervalchannel.h"
#include "interval/intervalmanager.h"

#include <QThread>

// An acting object renames its channel from its own thread (a camera does so
// once it knows its product name). The channel lives on the GUI thread, so
// the new name must arrive there, once, and never be written from elsewhere.
class TestIntervalChannelRename : public QObject
{
    Q_OBJECT

private slots:
    void renameFromWorkerThreadArrivesOnChannelThread();
};

void TestIntervalChannelRename::renameFromWorkerThreadArrivesOnChannelThread()
{
    QObject actor;
    IntervalChannel* channel =
        IntervalManager::instance()->registerChannel("DSLR", IntervalChannel::IC_DSLR_CAMERA, &actor, 0, true);
    QVERIFY(channel);
    QPointer<IntervalChannel> guard(channel);
    lqtest::SignalLog renamed(channel, &IntervalChannel::channelNameChanged);
    QList<QThread*> signalThreads;
    connect(channel, &IntervalChannel::channelNameChanged, channel,
            [&signalThreads] { signalThreads.append(QThread::currentThread()); }, Qt::DirectConnection);

    QThread worker;
    worker.start();
    QObject context;
    context.moveToThread(&worker);
    QMetaObject::invokeMethod(&context, [channel] {
        channel->setChannelName("Z 6");
        channel->setChannelName("Z 6"); // the same name again: no second change
    }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();

    QVERIFY(lqtest::waitFor([&] { return channel->channelName() == "Z 6"; }, lqtest::scaled(5000), "renamed"));
    QTest::qWait(20);
    QCOMPARE(renamed.count(), 1);
    QCOMPARE(signalThreads, QList<QThread*>({QThread::currentThread()}));

    IntervalManager::instance()->unregisterChannel(channel);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard.isNull());
}

LQ_TEST_MAIN_CORE(TestIntervalChannelRename)
#include "tst_intervalchannelrename.moc"
