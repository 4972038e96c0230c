/*
 * Checks the busy indicator's ring without a window, through its reported geometry, its signals
 * and pixels painted into an off-screen image. A fresh indicator is taken to be 100 x 100 with an
 * inner ratio of 0.8, which gives radii 50 and 40; several tests rely on these defaults. The drawn
 * ring lives in the process-wide QPixmapCache under a key made of colours and radii, so the tests
 * look there to see what painting left behind.
 */
#include "lqtest.h"

#include "shell/busyindicator.h"

#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSignalSpy>

// Qt Test runs the private slots as tests, except that init() runs before each test and each data
// row, and geometry_data() supplies the rows of geometry().
class TestBusyIndicator : public QObject
{
    Q_OBJECT

private slots:
    // An entry left by an earlier test would let a cache lookup succeed even if the current test
    // had painted nothing.
    void init() { QPixmapCache::clear(); }
    void geometry_data();
    void geometry();
    void unchangedRadiusIsSilent();
    void radiusChangeOrder();
    void drawsRingCentred();
    void arcIsOpaqueTrackFaint();
    void lookIsRenderedOnceAndShared();
    void emptyItemDrawsNothing();
};

void TestBusyIndicator::geometry_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("inner");
    QTest::addColumn<double>("outer");
    QTest::addColumn<QString>("key");

    // The outer radius is half the shorter side and the inner one 0.8 of it: 75 x 90 gives 37.5
    // and 30. In the key the outer radius comes before the inner.
    QTest::newRow("default") << 100.0 << 100.0 << 40.0 << 50.0 << "#303030-#ffa02f-50-40";
    QTest::newRow("wide keeps the ring round") << 200.0 << 100.0 << 40.0 << 50.0 << "#303030-#ffa02f-50-40";
    QTest::newRow("fractional radius") << 75.0 << 90.0 << 30.0 << 37.5 << "#303030-#ffa02f-37.5-30";
    QTest::newRow("empty") << 0.0 << 100.0 << 0.0 << 0.0 << "#303030-#ffa02f-0-0";
}

void TestBusyIndicator::geometry()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(double, inner);
    QFETCH(double, outer);
    QFETCH(QString, key);

    BusyIndicator indicator;
    indicator.setSize(QSizeF(width, height));
    QCOMPARE(indicator.actualInnerRadius(), inner);
    QCOMPARE(indicator.actualOuterRadius(), outer);
    QCOMPARE(indicator.cacheKey(), key);
}

void TestBusyIndicator::unchangedRadiusIsSilent()
{
    BusyIndicator indicator;
    QSignalSpy inner(&indicator, &BusyIndicator::innerRadiusChanged);
    QSignalSpy actual(&indicator, &BusyIndicator::actualInnerRadiusChanged);
    // Both values equal the defaults, so setting them must not announce a radius change.
    indicator.setInnerRadius(0.8);
    indicator.setForegroundColor(QColor(255, 160, 47, 255));
    QCOMPARE(inner.count(), 0);
    QCOMPARE(actual.count(), 0);
}

void TestBusyIndicator::radiusChangeOrder()
{
    BusyIndicator indicator;
    QStringList order;
    connect(&indicator, &BusyIndicator::actualInnerRadiusChanged, [&] { order << "actualInner"; });
    connect(&indicator, &BusyIndicator::actualOuterRadiusChanged, [&] { order << "actualOuter"; });
    connect(&indicator, &BusyIndicator::innerRadiusChanged, [&] { order << "inner"; });
    // Half of the outer radius 50 is 25. The whole list is compared, so a missing, repeated or
    // reordered signal fails.
    indicator.setInnerRadius(0.5);
    QCOMPARE(indicator.actualInnerRadius(), 25.0);
    QCOMPARE(order, (QStringList{"actualInner", "actualOuter", "inner"}));
}

void TestBusyIndicator::drawsRingCentred()
{
    BusyIndicator indicator;
    indicator.setSize(QSizeF(200, 100));
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        indicator.paint(&painter);
    }
    // The 100 x 100 ring sits centred at (100, 50): its hole and the item's
    // corners stay empty, and the ring between radii 40 and 50 is drawn on
    // both sides (x = 55 and x = 145).
    QCOMPARE(qAlpha(image.pixel(100, 50)), 0);
    QCOMPARE(qAlpha(image.pixel(2, 2)), 0);
    // The ring spans x = 50 to 150, so this point lies just outside it. A ring drawn from the left
    // edge would instead leave x = 55 in its hole and fail below.
    QCOMPARE(qAlpha(image.pixel(45, 50)), 0);
    QVERIFY(qAlpha(image.pixel(55, 50)) > 0);
    QVERIFY(qAlpha(image.pixel(145, 50)) > 0);

    // The pixmap was cached under the key and is reused.
    QPixmap cached;
    QVERIFY(QPixmapCache::find(indicator.cacheKey(), &cached));
    // The pixmap has the size of the ring, not of the 200 x 100 item, which lets items of
    // different shapes share it.
    QCOMPARE(cached.size(), QSize(100, 100));
}

static QImage render(BusyIndicator& indicator)
{
    // At least one pixel each way, since a painter cannot start on an empty image.
    QImage image(qMax(1, int(indicator.width())), qMax(1, int(indicator.height())),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    indicator.paint(&painter);
    painter.end();
    return image;
}

void TestBusyIndicator::arcIsOpaqueTrackFaint()
{
    BusyIndicator indicator;
    const QImage image = render(indicator);
    // 30 degrees counter-clockwise from 3 o'clock, mid-ring: the arc at
    // nearly full strength. 20 degrees clockwise from 3 o'clock lies in the
    // last fifth of the turn, where only the translucent track shows.
    const QRgb arc = image.pixel(89, 28);
    QVERIFY2(qAlpha(arc) > 220, qPrintable(QString::number(qAlpha(arc))));
    // The track colour #303030 has equal red and blue, so more red than blue shows the foreground
    // colour.
    QVERIFY(qRed(arc) > qBlue(arc));
    const QRgb track = image.pixel(92, 65);
    QVERIFY2(qAlpha(track) > 40 && qAlpha(track) < 110, qPrintable(QString::number(qAlpha(track))));
    QCOMPARE(qAlpha(image.pixel(50, 50)), 0);
}

void TestBusyIndicator::lookIsRenderedOnceAndShared()
{
    BusyIndicator first;
    render(first);
    QPixmap cached;
    QVERIFY(QPixmapCache::find(first.cacheKey(), &cached));
    // QPixmap's own key identifies the pixel data: copies share it, while a newly rendered pixmap
    // gets another, even under the same cache name.
    const qint64 key = cached.cacheKey();

    // A second indicator of the same look draws the very same pixmap.
    BusyIndicator second;
    second.setSize(QSizeF(200, 100));
    QCOMPARE(second.cacheKey(), first.cacheKey());
    render(second);
    QPixmap again;
    QVERIFY(QPixmapCache::find(second.cacheKey(), &again));
    QCOMPARE(again.cacheKey(), key);

    // Another colour is another key and another pixmap.
    second.setForegroundColor(Qt::green);
    QCOMPARE(second.cacheKey(), QStringLiteral("#303030-#00ff00-50-40"));
    render(second);
    QPixmap green;
    QVERIFY(QPixmapCache::find(second.cacheKey(), &green));
    QVERIFY(green.cacheKey() != key);
}

void TestBusyIndicator::emptyItemDrawsNothing()
{
    BusyIndicator indicator;
    indicator.setSize(QSizeF(0, 100));
    QCOMPARE(indicator.actualOuterRadius(), 0.0);
    // Ten pixels wide although the item has no width, so that there is something to paint on and
    // any stray drawing shows.
    QImage image(10, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        indicator.paint(&painter);
    }
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(qAlpha(image.pixel(x, y)), 0);
}

LQ_TEST_MAIN(TestBusyIndicator)
#include "tst_busyindicator.moc"
