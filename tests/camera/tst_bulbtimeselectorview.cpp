// The bulb time selector in a shown window: its texts and frame, the confirm
// button reporting the editor's time with the user's edits, a starting time
// that is set again to the value it holds leaving an edit alone, the row of
// two buttons centred without the clear button, cancel and clear carrying no
// time, and starting times below zero or beyond what the editor holds never
// reaching the confirm button wrapped. Pictures go to
// screenshots/panel-bulbtime*.png.

#include "panelviewfixture.h"

#include <QSignalSpy>

class TestBulbTimeSelectorView : public QObject
{
    Q_OBJECT

private:
    panelview::PanelFixture m_fx;
    QPointer<QQuickItem> m_selector;

    QQuickItem* named(const char* name) const { return lqtest::findNamed(m_selector, QLatin1String(name)); }
    bool show(const QString& settings = QString())
    {
        m_selector = m_fx.window()->make(QStringLiteral("BulbTimeSelector { x: 20; y: 20; %1 }").arg(settings));
        return m_selector && m_fx.layout();
    }
    int editorTime() const { return named("timeSelector")->property("timeInMilis").toInt(); }
    // The time of the next confirm, through a click of the confirm button.
    int confirmed()
    {
        QSignalSpy captured(m_selector.data(), SIGNAL(captureClicked(int)));
        if (!m_fx.click(named("selectorCapture")) || captured.count() != 1)
            return -1000000;
        return captured.first().first().toInt();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fx.initWindow()); }
    void cleanupTestCase() { m_fx.closeWindow(); }
    void cleanup()
    {
        delete m_selector.data();
        const QStringList warnings = m_fx.cleanup();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void textsAndFrame()
    {
        QVERIFY(show());
        QCOMPARE(named("selectorTitle")->property("text").toString(), QStringLiteral("Bulb Time"));
        QCOMPARE(named("selectorCapture")->property("text").toString(), QStringLiteral("Capture"));
        QCOMPARE(named("selectorCancel")->property("text").toString(), QStringLiteral("Cancel"));
        QCOMPARE(named("selectorClear")->property("text").toString(), QStringLiteral("Clear"));
        QQuickItem* column = named("bulbTimeColumn");
        QCOMPARE(m_selector->width(), column->width() + 30);
        QCOMPARE(m_selector->height(), column->height() + 30);
        for (const char* name : {"selectorCapture", "selectorCancel", "selectorClear"}) {
            QCOMPARE(named(name)->width(), 80.0);
            QCOMPARE(named(name)->height(), 42.0);
        }
        QCOMPARE(named("selectorBackground")->property("opacity").toDouble(), 0.7);
        QCOMPARE(editorTime(), 0);
        QVERIFY(m_fx.saveShot(QStringLiteral("panel-bulbtime.png")));
    }

    // The user adds a second: the confirm button reports the edited time,
    // not the starting one.
    void confirmReportsEditedTime()
    {
        QVERIFY(show(QStringLiteral("timeInMs: 5000; titleLabel: \"Capture Delay Time\"; captureBtnTitle: \"Set\"")));
        QCOMPARE(named("selectorTitle")->property("text").toString(), QStringLiteral("Capture Delay Time"));
        QCOMPARE(editorTime(), 5000);
        QVERIFY(m_fx.click(named("secondsUp")));
        QCOMPARE(editorTime(), 6000);
        QCOMPARE(m_selector->property("timeInMs").toInt(), 5000);
        QCOMPARE(confirmed(), 6000);
    }

    void sameStartingTimeKeepsEdit()
    {
        QVERIFY(show(QStringLiteral("timeInMs: 5000")));
        QVERIFY(m_fx.click(named("secondsUp")));
        QCOMPARE(editorTime(), 6000);
        m_selector->setProperty("timeInMs", 5000);
        QCOMPARE(editorTime(), 6000);
        QCOMPARE(confirmed(), 6000);
        m_selector->setProperty("timeInMs", 45000);
        QCOMPARE(editorTime(), 45000);
        QCOMPARE(confirmed(), 45000);
    }

    void twoButtonsCentredWithoutClear()
    {
        QVERIFY(show(QStringLiteral("clearBtnVisible: false; clearBtnTitle: \"Reset\"")));
        QCOMPARE(named("selectorClear")->property("text").toString(), QStringLiteral("Reset"));
        QVERIFY(!named("selectorClear")->isVisible());
        QQuickItem* row = named("selectorButtons");
        QCOMPARE(row->width(), 2 * 80.0 + 20);
        const QPointF rowCentre = row->mapToScene(QPointF(row->width() / 2, 0));
        const QPointF panelCentre = m_selector->mapToScene(QPointF(m_selector->width() / 2, 0));
        QVERIFY2(qAbs(rowCentre.x() - panelCentre.x()) <= 1.0,
                 qPrintable(QStringLiteral("%1 / %2").arg(rowCentre.x()).arg(panelCentre.x())));
        QVERIFY(m_fx.saveShot(QStringLiteral("panel-bulbtime-noclear.png")));
    }

    void cancelAndClearCarryNoTime()
    {
        QVERIFY(show(QStringLiteral("timeInMs: 5000")));
        QSignalSpy captured(m_selector.data(), SIGNAL(captureClicked(int)));
        QSignalSpy cancelled(m_selector.data(), SIGNAL(cancelClicked()));
        QSignalSpy cleared(m_selector.data(), SIGNAL(clearClicked()));
        QVERIFY(m_fx.click(named("selectorCancel")));
        QVERIFY(m_fx.click(named("selectorClear")));
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(captured.count(), 0);
        QCOMPARE(cancelled.first().size(), 0);
        QCOMPARE(cleared.first().size(), 0);
    }

    // A starting time the editor cannot show as it is: below zero it starts
    // at zero, beyond the editor's last minute at its longest time; never at
    // a remainder that would be sent to the camera as the chosen time.
    void startingTimeOutOfRange_data()
    {
        QTest::addColumn<int>("timeInMs");
        QTest::addColumn<int>("shown");
        QTest::newRow("45 s") << 45000 << 45000;
        QTest::newRow("-1 ms") << -1 << 0;
        QTest::newRow("-5 s") << -5000 << 0;
        QTest::newRow("59m 59s 999") << 3599999 << 3599999;
        QTest::newRow("1 h 5 s") << 3605000 << 3599999;
        QTest::newRow("largest int") << 2147483647 << 3599999;
    }
    void startingTimeOutOfRange()
    {
        QFETCH(int, timeInMs);
        QFETCH(int, shown);
        QVERIFY(show(QStringLiteral("timeInMs: 1000")));
        m_selector->setProperty("timeInMs", timeInMs);
        QCOMPARE(editorTime(), shown);
        QCOMPARE(confirmed(), shown);
    }
};

LQ_TEST_MAIN(TestBulbTimeSelectorView)
#include "tst_bulbtimeselectorview.moc"
