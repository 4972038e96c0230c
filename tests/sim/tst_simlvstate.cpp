// The simulated cameras report their live view as they run it: a closed
// session ends live view, and the state a new session reads says "off"
// (Nikon 0xD1A2, Canon's output 0xD1B0), while the frame request is refused
// as a camera out of live view refuses it.

#include "lqtest.h"
#include "simcamera.h"

using namespace lqsim;

namespace {

SimReply run(SimCamera& cam, quint16 code, const QVector<quint32>& params = {})
{
    static quint32 tid = 0;
    SimRequest rq;
    rq.code = code;
    rq.tid = ++tid;
    rq.params = params;
    return cam.handle(rq);
}

} // namespace

class TestSimLvState : public QObject
{
    Q_OBJECT
private slots:
    void closedSessionEndsLiveView_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<quint16>("stateCode");
        QTest::addColumn<quint32>("onValue");
        QTest::addColumn<quint16>("frameOp");
        QTest::addColumn<QVector<quint32>>("frameParams");
        QTest::addColumn<quint16>("refusal");
        QTest::newRow("Nikon") << "nikon" << quint16(0xD1A2) << 1u << quint16(0x9203) << QVector<quint32>{}
                               << quint16(0xA00B);
        QTest::newRow("Canon") << "canon" << quint16(0xD1B0) << 2u << quint16(0x9153)
                               << QVector<quint32>{0x00200000, 0, 0} << quint16(0xA102);
    }

    void closedSessionEndsLiveView()
    {
        QFETCH(QString, vendor);
        QFETCH(quint16, stateCode);
        QFETCH(quint32, onValue);
        QFETCH(quint16, frameOp);
        QFETCH(QVector<quint32>, frameParams);
        QFETCH(quint16, refusal);
        const bool nikon = vendor == QLatin1String("nikon");
        SimCamera cam(nikon ? SimPersonality::nikon(0x0430) : SimPersonality::canon());
        QCOMPARE(run(cam, 0x1002, {1}).code, quint16(Rc::Ok));
        if (nikon)
            QCOMPARE(run(cam, 0x9201).code, quint16(Rc::Ok));
        else
            QVERIFY(cam.setPropertyValue(stateCode, onValue, false));
        QCOMPARE(cam.propertyValue(stateCode).toUInt(), onValue);
        // A camera in live view serves frames (a Canon after the few it is
        // not ready for).
        bool served = false;
        for (int i = 0; i < 5 && !served; ++i)
            served = run(cam, frameOp, frameParams).code == Rc::Ok;
        QVERIFY(served);

        QCOMPARE(run(cam, 0x1003).code, quint16(Rc::Ok));
        QCOMPARE(cam.propertyValue(stateCode).toUInt(), 0u);
        QCOMPARE(run(cam, 0x1002, {1}).code, quint16(Rc::Ok));
        QCOMPARE(cam.propertyValue(stateCode).toUInt(), 0u);
        QCOMPARE(run(cam, frameOp, frameParams).code, refusal);
        if (nikon)
            QCOMPARE(run(cam, 0x9202).code, quint16(Rc::NikonNotLiveView));
    }
};

LQ_TEST_MAIN_CORE(TestSimLvState)
#include "tst_simlvstate.moc"
