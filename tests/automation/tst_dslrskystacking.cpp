// The sky-stacking engine on a camera thread with the recording FakeCamera:
// the rows' writes, releases, waits and counters for a whole series; a pause
// row last; stop and pause from the window's thread during waits and
// exposures, alone or together with the pause's time-out; rows that cannot
// be removed while they are shot; bulb rows by vendor; the stored rows.

#include "camerathreadfixture.h"
#include "lqtest.h"
#include "signallog.h"

#include "automation/dslrskystacking.h"
#include "automation/skystackeritem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

namespace {

// The release times are read from the wall clock in whole ms.
constexpr qint64 kClockSlackMs = 2;

constexpr quint32 kNikonBulb = 0xFFFFFFFFu;

struct RowValues
{
    int count;
    QVariant shutter;
    QVariant iso;
    qint64 bulb;
    qint64 delay;
    bool pause;
};

// Values recorded on the camera's thread as the engine announces them.
class Recorder
{
public:
    void add(const QString& what, int value)
    {
        QMutexLocker locker(&m_mutex);
        m_values[what].append(value);
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_values.clear();
    }
    QList<int> values(const QString& what) const
    {
        QMutexLocker locker(&m_mutex);
        return m_values.value(what);
    }

private:
    mutable QMutex m_mutex;
    QHash<QString, QList<int>> m_values;
};

} // namespace

class TestDslrSkyStacking : public QObject
{
    Q_OBJECT

private:
    CameraThreadFixture m_fx;
    DslrSkyStacking* m_engine = nullptr;
    Recorder m_rec;

    FakeCamera* camera() const { return m_fx.camera(); }

    // Replaces the engine's rows, on its thread.
    void setRows(const QList<RowValues>& rows)
    {
        m_fx.onCamera([&] {
            m_engine->readSettings(QJsonObject{{"skyStackingSettings", QJsonArray()}});
            for (const RowValues& values : rows) {
                SkyStackerItem* row = m_engine->addItem();
                row->setCount(values.count);
                row->setShutterValue(values.shutter);
                row->setIsoValue(values.iso);
                row->setBulbTime(values.bulb);
                row->setDelay(values.delay);
                row->setIsPauseItem(values.pause);
            }
        });
    }
    void record()
    {
        auto* e = m_engine;
        Recorder* rec = &m_rec;
        connect(e, &DslrSkyStacking::currentItemChanged, e, [e, rec] { rec->add("item", e->currentItem()); },
                Qt::DirectConnection);
        connect(e, &DslrSkyStacking::currentCountChanged, e, [e, rec] { rec->add("count", e->currentCount()); },
                Qt::DirectConnection);
        connect(e, &DslrSkyStacking::startPauseTimer, e, [rec](int ms) { rec->add("pause", ms); },
                Qt::DirectConnection);
        connect(e, &DslrSkyStacking::continueCapture, e, [rec] { rec->add("continue", 1); }, Qt::DirectConnection);
    }
    // The capture request is queued to the camera: the series first has to
    // have taken `releases` exposures before its end means anything.
    bool waitEnded(int releases = 0)
    {
        return lqtest::waitFor([this, releases] { return camera()->releases().size() >= releases; },
                               lqtest::scaled(10000), QStringLiteral("the exposures"))
            && lqtest::waitFor([this] { return !m_engine->isStarted(); }, lqtest::scaled(10000),
                               QStringLiteral("the series ended"))
            && m_fx.waitIdle();
    }
    static QStringList frame(const QString& shutter, const QString& iso, qint64 bulb)
    {
        return {QStringLiteral("write d100=%1").arg(shutter), QStringLiteral("write 500f=%1").arg(iso),
                QStringLiteral("release %1").arg(bulb)};
    }
    QStringList restore() const
    {
        return {QStringLiteral("write d100=%1").arg(FakeCamera::indexOf(1 / 60.0)), QStringLiteral("write 500f=400")};
    }

private Q_SLOTS:
    void init()
    {
        m_rec.clear();
        QVERIFY(m_fx.open());
        m_engine = camera()->skyStacking();
        QVERIFY(m_engine);
        m_engine->setEnabled(true);
        setRows({});
        QVERIFY(m_engine->items().isEmpty());
        record();
    }
    void cleanup()
    {
        m_engine = nullptr;
        QVERIFY(m_fx.close());
    }

    // Three frames with a wait between them, a pause, two bulb frames: each
    // frame's shutter and ISO are written before its release, the camera's
    // own values are put back last.
    void threeRowScript()
    {
        setRows({{3, 10, 800, 30000, 150, false}, {1, 0, QVariant(), 300, 0, true}, {2, kNikonBulb, 1600, 120, 0, false}});
        camera()->performCapture(0, false);
        QVERIFY(waitEnded(5));

        QStringList expected;
        for (int i = 0; i < 3; ++i)
            expected << frame("10", "800", 0);
        for (int i = 0; i < 2; ++i)
            expected << frame(QString::number(kNikonBulb), "1600", 120);
        expected << restore();
        QCOMPARE(camera()->log(), expected);

        // Waits between the first row's frames and the pause row; none after
        // the first row's last frame nor between the bulb frames.
        QCOMPARE(m_rec.values("pause"), (QList<int>{150, 150, 300}));
        const auto releases = camera()->releases();
        QCOMPARE(releases.size(), 5);
        QVERIFY(releases.at(1).atMs - releases.at(0).atMs >= 150 - kClockSlackMs);
        QVERIFY(releases.at(2).atMs - releases.at(1).atMs >= 150 - kClockSlackMs);
        QVERIFY(releases.at(3).atMs - releases.at(2).atMs >= 300 - kClockSlackMs);
        QCOMPARE(m_rec.values("item"), (QList<int>{1, 2, 3}));
        QCOMPARE(m_rec.values("count"), (QList<int>{1, 2, 3, 0, 1, 2, 0}));
        QCOMPARE(m_engine->currentItemCount(), 0);
        QVERIFY(!m_engine->isPaused());
        QVERIFY(!m_engine->isPauseTimerStarted());
        // Its wait is over: what is left of it comes to nothing or less, not
        // a wrapped count. Waited for: the wait's end is told by its timer,
        // and the remainder is read from the wall clock in whole ms.
        QVERIFY(lqtest::waitFor([this] { return m_engine->pauseRemainTime() <= 0; }, lqtest::scaled(5000),
                                "the pause's time used up"));
    }

    void pauseRowLast()
    {
        setRows({{1, 12, 200, 30000, 0, false}, {1, 0, QVariant(), 150, 0, true}});
        camera()->performCapture(0, false);
        QVERIFY(waitEnded(1));
        QVERIFY(lqtest::waitFor([this] { return camera()->log().size() >= 5; }, lqtest::scaled(5000), "the restore"));
        QCOMPARE(camera()->log(), frame("12", "200", 0) + restore());
        QCOMPARE(m_rec.values("pause"), QList<int>{150});
    }

    // A stop from the window during a long pause ends it at once, and the
    // series with it.
    void stopDuringPause()
    {
        setRows({{1, 12, 200, 30000, 0, false}, {1, 0, QVariant(), 600000, 0, true}, {1, 14, 200, 30000, 0, false}});
        camera()->performCapture(0, false);
        QVERIFY(lqtest::waitFor([this] { return m_engine->isPauseTimerStarted(); }, lqtest::scaled(5000),
                                "the pause row"));
        QVERIFY(m_engine->isPaused());
        QVERIFY(m_engine->pauseRemainTime() > 0);
        QVERIFY(camera()->busyStatus() & DslrDeviceBase::BUSY_SKY_STACKING);
        m_engine->stopSkyStacking();
        QVERIFY(waitEnded());
        QCOMPARE(camera()->log(), frame("12", "200", 0) + restore());
        QVERIFY(!m_engine->isPaused());
        QVERIFY(!m_engine->isPauseTimerStarted());
    }

    // The user's pause during an exposure holds the series after it until
    // the second press.
    void pauseDuringExposure()
    {
        setRows({{3, 12, 200, 30000, 0, false}});
        camera()->holdExposures = true;
        camera()->performCapture(0, false);
        QVERIFY(lqtest::waitFor([this] { return camera()->releases().size() == 1; }, lqtest::scaled(5000),
                                "the first exposure"));
        m_engine->pauseResume();
        QVERIFY(lqtest::waitFor([this] { return m_engine->isPaused(); }, lqtest::scaled(5000), "paused"));
        QVERIFY(!m_engine->isPauseTimerStarted());
        camera()->finishHeldExposure();
        QTest::qWait(200); // nothing may follow while paused
        QCOMPARE(camera()->releases().size(), 1);
        QVERIFY(m_engine->isStarted());
        camera()->holdExposures = false;
        m_engine->pauseResume();
        QVERIFY(waitEnded(3));
        QCOMPARE(camera()->releases().size(), 3);
        QCOMPARE(m_rec.values("continue"), QList<int>{1});
    }

    // A stop and the wait's time-out in the same turn of the camera's event
    // loop end the wait once: one continue, never an extra exposure. A stop
    // that comes just after the time-out lets the frame under way finish;
    // the wait that follows it is then ended by a second stop.
    void stopAndTimeoutTogether_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::addColumn<int>("releases");
        QTest::newRow("stop, then time-out") << true << 1;
        QTest::newRow("time-out, then stop") << false << 2;
    }
    void stopAndTimeoutTogether()
    {
        QFETCH(bool, stopFirst);
        QFETCH(int, releases);
        setRows({{3, 12, 200, 30000, 600000, false}});
        camera()->performCapture(0, false);
        QVERIFY(lqtest::waitFor([this] { return m_engine->isPauseTimerStarted(); }, lqtest::scaled(5000),
                                "the wait after the first frame"));
        m_fx.onCamera([&] {
            if (stopFirst) {
                m_engine->stopSkyStacking();
                m_engine->onPauseTimeout();
            } else {
                m_engine->onPauseTimeout();
                m_engine->stopSkyStacking();
            }
        });
        if (!stopFirst) {
            QVERIFY(lqtest::waitFor([this] { return m_engine->isPauseTimerStarted(); }, lqtest::scaled(5000),
                                    "the wait after the second frame"));
            m_engine->stopSkyStacking();
        }
        QVERIFY(waitEnded(releases));
        QTest::qWait(100); // nothing more may follow
        QCOMPARE(camera()->releases().size(), releases);
        QCOMPARE(m_rec.values("continue").size(), releases);
        QCOMPARE(camera()->log().mid(camera()->log().size() - 2), restore());
    }

    // Rows being shot stay; once the series is over they can go.
    void noRemovalWhileRunning()
    {
        setRows({{1, 12, 200, 30000, 0, false}, {1, 0, QVariant(), 600000, 0, true}});
        camera()->performCapture(0, false);
        QVERIFY(lqtest::waitFor([this] { return m_engine->isPauseTimerStarted(); }, lqtest::scaled(5000),
                                "the pause row"));
        {
            // The log goes before the removal that is allowed below: that
            // one signals on the engine's thread, maybe after this test
            // has seen the row gone and returned.
            lqtest::SignalLog changed(m_engine, &DslrSkyStacking::itemsChanged);
            m_engine->removeItem(m_engine->items().first());
            m_fx.onCamera([] {}); // the posted removal has run
            QCOMPARE(m_engine->items().size(), 2);
            QCOMPARE(changed.count(), 0);
        }
        m_engine->stopSkyStacking();
        QVERIFY(waitEnded());
        m_engine->removeItem(m_engine->items().first());
        QVERIFY(lqtest::waitFor([this] { return m_engine->items().size() == 1; }, lqtest::scaled(5000),
                                "the row removed"));
    }

    // Switched off, or without rows, the camera takes one plain exposure.
    void offOrEmptyShootsOnce_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("rows");
        QTest::newRow("off") << false << 1;
        QTest::newRow("no rows") << true << 0;
    }
    void offOrEmptyShootsOnce()
    {
        QFETCH(bool, enabled);
        QFETCH(int, rows);
        m_engine->setEnabled(enabled);
        if (rows)
            setRows({{3, 12, 200, 30000, 0, false}});
        camera()->performCapture(0, false);
        QVERIFY(lqtest::waitFor([this] { return camera()->releases().size() == 1; }, lqtest::scaled(5000),
                                "one exposure"));
        QVERIFY(m_fx.waitIdle());
        QVERIFY(!m_engine->isStarted());
        QCOMPARE(camera()->log(), QStringList{"release 0"});
    }

    void bulbByVendor_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("bulb");
        QTest::newRow("Canon 12") << 0x04A9 << QVariant(12u) << true;
        QTest::newRow("Canon 13") << 0x04A9 << QVariant(13u) << false;
        QTest::newRow("Canon all bits") << 0x04A9 << QVariant(kNikonBulb) << false;
        QTest::newRow("Nikon all bits") << 0x04B0 << QVariant(kNikonBulb) << true;
        QTest::newRow("Nikon all bits, stored") << 0x04B0 << QVariant(4294967295.0) << true;
        QTest::newRow("Nikon 12") << 0x04B0 << QVariant(12u) << false;
        QTest::newRow("Sony BULB") << 0x054C << QVariant(QStringLiteral("BULB")) << true;
        QTest::newRow("Sony bulb") << 0x054C << QVariant(QStringLiteral("bulb")) << true;
        QTest::newRow("Sony 30\"") << 0x054C << QVariant(QStringLiteral("30\"")) << false;
        QTest::newRow("Panasonic 12") << 0x04DA << QVariant(12u) << false;
        QTest::newRow("Panasonic all bits") << 0x04DA << QVariant(kNikonBulb) << false;
        QTest::newRow("Panasonic BULB") << 0x04DA << QVariant(QStringLiteral("BULB")) << false;
        QTest::newRow("no value") << 0x04B0 << QVariant() << false;
    }
    void bulbByVendor()
    {
        QFETCH(int, vendor);
        QFETCH(QVariant, value);
        QFETCH(bool, bulb);
        QCOMPARE(SkyStackerItem::isBulbShutter(quint16(vendor), value), bulb);
        // A row of such a camera says the same, and a bulb row is exposed
        // for its bulb time.
        QVERIFY(m_fx.close());
        QVERIFY(m_fx.open(quint16(vendor)));
        m_engine = camera()->skyStacking();
        m_engine->setEnabled(true);
        setRows({{1, value, 200, 4321, 0, false}});
        QCOMPARE(m_engine->items().first()->isBulbShutter(), bulb);
        camera()->performCapture(0, false);
        QVERIFY(lqtest::waitFor([this] { return camera()->releases().size() == 1; }, lqtest::scaled(5000),
                                "the exposure"));
        QVERIFY(m_fx.waitIdle());
        QCOMPARE(camera()->releases().first().bulbTime, quint64(bulb ? 4321 : 0));
    }

    void settingsRoundTrip()
    {
        setRows({{3, 10, 800, 45000, 1500, false}, {1, 0, QVariant(), 60000, 0, true}, {2, kNikonBulb, 1600, 120000, 0, false}});
        QJsonObject stored;
        QVERIFY(m_engine->writeSettings(stored));
        const QJsonArray rows = stored.value("skyStackingSettings").toArray();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).toObject().value("bulb"), QJsonValue("45000"));
        QCOMPARE(rows.at(0).toObject().value("delay"), QJsonValue("1500"));
        QCOMPARE(rows.at(2).toObject().value("index"), QJsonValue(2));
        QCOMPARE(rows.at(1).toObject().value("isPause"), QJsonValue(true));

        setRows({});
        m_fx.onCamera([&] { QVERIFY(m_engine->readSettings(stored)); });
        const auto items = m_engine->items();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0)->count(), 3);
        QCOMPARE(items.at(0)->shutterValue().toInt(), 10);
        QCOMPARE(items.at(0)->isoValue().toInt(), 800);
        QCOMPARE(items.at(0)->bulbTime(), qint64(45000));
        QCOMPARE(items.at(0)->delay(), qint64(1500));
        QVERIFY(items.at(1)->isPauseItem());
        QCOMPARE(items.at(1)->bulbTime(), qint64(60000));
        QVERIFY(items.at(2)->isBulbShutter());
        QCOMPARE(items.at(2)->count(), 2);
        QCOMPARE(items.at(2)->bulbTime(), qint64(120000));
        // What was written reads back to the same document.
        QJsonObject again;
        m_engine->writeSettings(again);
        QCOMPARE(again, stored);
    }

    // Stored rows that would not make sense read as the nearest row that
    // does; a bulb time kept as a number reads 25000 as it always has.
    void hostileStoredRows_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected"); // count/bulb/delay/pause per row, in order
        QTest::newRow("bulb 0") << QByteArray(R"([{"bulb":"0"}])") << "1/30000/0/0";
        QTest::newRow("bulb negative") << QByteArray(R"([{"bulb":"-5"}])") << "1/30000/0/0";
        QTest::newRow("bulb not a number") << QByteArray(R"([{"bulb":"long"}])") << "1/30000/0/0";
        QTest::newRow("bulb as a number") << QByteArray(R"([{"bulb":9000}])") << "1/25000/0/0";
        QTest::newRow("delay negative") << QByteArray(R"([{"delay":"-100"}])") << "1/30000/0/0";
        QTest::newRow("delay beyond 32 bits") << QByteArray(R"([{"delay":"99999999999"}])") << "1/30000/0/0";
        QTest::newRow("count 0") << QByteArray(R"([{"count":0}])") << "1/30000/0/0";
        QTest::newRow("count text") << QByteArray(R"([{"count":"7"}])") << "1/30000/0/0";
        QTest::newRow("not an object") << QByteArray(R"([5, "row", {"count":4}])") << "4/30000/0/0";
        QTest::newRow("index far out") << QByteArray(R"([{"count":2},{"count":3,"index":99}])")
                                       << "2/30000/0/0 3/30000/0/0";
        QTest::newRow("index negative") << QByteArray(R"([{"count":2},{"count":3,"index":-1}])")
                                        << "2/30000/0/0 3/30000/0/0";
        QTest::newRow("index in front") << QByteArray(R"([{"count":2},{"count":3,"index":0,"isPause":true}])")
                                        << "3/30000/0/1 2/30000/0/0";
    }
    void hostileStoredRows()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        setRows({{9, 1, 100, 1000, 0, false}});
        const QJsonArray rows = QJsonDocument::fromJson("{\"a\":" + json + "}").object().value("a").toArray();
        m_fx.onCamera([&] { QVERIFY(m_engine->readSettings(QJsonObject{{"skyStackingSettings", rows}})); });
        QStringList got;
        for (SkyStackerItem* row : m_engine->items())
            got << QStringLiteral("%1/%2/%3/%4")
                       .arg(row->count())
                       .arg(row->bulbTime())
                       .arg(row->delay())
                       .arg(int(row->isPauseItem()));
        QCOMPARE(got.join(' '), expected);
    }

    // Anything but an array leaves the rows alone.
    void settingsWithoutRows()
    {
        setRows({{9, 1, 100, 1000, 0, false}});
        m_fx.onCamera([&] {
            QVERIFY(!m_engine->readSettings(QJsonObject{}));
            QVERIFY(!m_engine->readSettings(QJsonObject{{"skyStackingSettings", QJsonObject{}}}));
        });
        QCOMPARE(m_engine->items().size(), 1);
    }
};

LQ_TEST_MAIN(TestDslrSkyStacking)
#include "tst_dslrskystacking.moc"
