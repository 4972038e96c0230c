// The timeline graph's inputs from the view: the visible range, the frame
// width and the controller. Each setter signals only a change, and none of
// them repaints by itself (the view asks for that).

#include "lqtest.h"

#include "interval/intervalcontroller.h"
#include "interval/intervalcontrollergraph.h"

#include <QSignalSpy>

#include <cmath>

class TestIntervalControllerGraph : public QObject
{
    Q_OBJECT

private slots:
    void settersSignalOnlyChanges_data();
    void settersSignalOnlyChanges();
    void controllerSignalsOnlyChanges();
};

void TestIntervalControllerGraph::settersSignalOnlyChanges_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<double>("value");
    for (const char* name : {"xStart", "xWidth", "itemWidth"}) {
        QTest::newRow(QByteArray(name) + " 0 stays") << QByteArray(name) << 0.0;
        QTest::newRow(QByteArray(name) + " 6.5") << QByteArray(name) << 6.5;
        QTest::newRow(QByteArray(name) + " negative") << QByteArray(name) << -2.0;
    }
}

void TestIntervalControllerGraph::settersSignalOnlyChanges()
{
    QFETCH(QByteArray, property);
    QFETCH(double, value);

    IntervalControllerGraph graph;
    QSignalSpy changed(&graph, QByteArray("2" + property + "Changed()").constData());
    QVERIFY(changed.isValid());
    QVERIFY(graph.setProperty(property.constData(), value));
    QVERIFY(graph.setProperty(property.constData(), value));
    QCOMPARE(graph.property(property.constData()).toDouble(), value);
    QCOMPARE(changed.count(), value == 0.0 ? 0 : 1);
}

void TestIntervalControllerGraph::controllerSignalsOnlyChanges()
{
    IntervalControllerGraph graph;
    QSignalSpy changed(&graph, &IntervalControllerGraph::intervalControllerChanged);
    IntervalController first;
    graph.setIntervalController(&first);
    graph.setIntervalController(&first);
    QCOMPARE(graph.intervalController(), &first);
    QCOMPARE(changed.count(), 1);
    {
        IntervalController second;
        graph.setIntervalController(&second);
        QCOMPARE(changed.count(), 2);
    }
    // A controller that goes is not left behind as a dangling pointer.
    QVERIFY(!graph.intervalController());
    graph.setIntervalController(nullptr);
    QCOMPARE(changed.count(), 2);
}

LQ_TEST_MAIN(TestIntervalControllerGraph)
#include "tst_intervalcontrollergraph.moc"
