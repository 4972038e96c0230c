// The camera level panel in the application's real window over the
// simulated Nikon on the USB testbed, whose level sensor the test turns as a
// body would turn it (roll 0xD067, pitch 0xD07D, yaw 0xD07E, announced by no
// event; the driver reads them at its polls): the picture upright at roll 0
// and a quarter turn clockwise at 90, seen by the pixels of its orange "up"
// mark and its horizon; the labels with two decimals turning with it while
// the rotation takes the full value; an unplugged camera takes the panel with
// it. Runs under umockdev-wrapper.

#include "lqtest.h"
#include "windowcamera.h"

#include "camera/dslrdevicebuttons.h"
#include "shell/screenmanager.h"

#include <QQuickItem>

using namespace lqsim;

namespace {

bool isOrange(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) > 80 && qGreen(p) < 180 && qBlue(p) < 70;
}

bool isWhite(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
}

} // namespace

class TestLevelPanelUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::WindowCamera m_cam;

    QString label(const char* name) const
    {
        QQuickItem* item = m_cam.item(QLatin1String(name));
        return item ? item->property("text").toString() : QString();
    }
    QPointF labelCentre(const char* name) const
    {
        QQuickItem* item = m_cam.item(QLatin1String(name));
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_cam.load());
        QVERIFY(m_cam.plug(SimPersonality::nikon(0x0430)));
        QVERIFY(m_cam.showPanel(2));
    }

    void cleanupTestCase()
    {
        QVERIFY(m_cam.unload());
    }

    void levelFollowsTheBody_data()
    {
        QTest::addColumn<double>("roll");
        QTest::addColumn<double>("pitch");
        QTest::addColumn<double>("yaw");
        QTest::addColumn<QStringList>("labels");
        // Where the picture's "up" mark lies, as a direction from its centre.
        QTest::addColumn<QPointF>("up");
        QTest::newRow("level") << 0.0 << 1.5 << 12.25 << QStringList{"0.00", "1.50", "12.25"} << QPointF(0, -1);
        QTest::newRow("a quarter turn clockwise") << 90.0 << 3.456 << 0.004 << QStringList{"90.00", "3.46", "0.00"}
                                                  << QPointF(1, 0);
        QTest::newRow("a quarter turn back") << 270.0 << 0.0 << 359.5 << QStringList{"270.00", "0.00", "359.50"}
                                             << QPointF(-1, 0);
        QTest::newRow("slightly tilted: two decimals shown, the whole angle turned")
            << 12.3456 << 0.0 << 0.0 << QStringList{"12.35", "0.00", "0.00"} << QPointF();
    }

    void levelFollowsTheBody()
    {
        QFETCH(double, roll);
        QFETCH(double, pitch);
        QFETCH(double, yaw);
        QFETCH(QStringList, labels);
        QFETCH(QPointF, up);
        nikonTiltBody(*m_cam.camera(), roll, pitch, yaw);
        QVERIFY(lqtest::waitFor([&] {
            return QStringList{label("angleText"), label("anglePitchingText"), label("angleYawingText")} == labels;
        }, lqtest::scaled(10000), "the angles the camera reports"));
        QQuickItem* image = m_cam.item(QStringLiteral("levelImage"));
        QVERIFY(image);
        QVERIFY(qAbs(image->rotation() - roll) < 0.0001);
        QVERIFY(lqtest::waitForLayout(m_cam.window()));

        // The pitch label stands "above" the roll label and the yaw label to
        // its "right", in the picture's own directions.
        const QPointF rollAt = labelCentre("angleText");
        const QPointF pitchAt = labelCentre("anglePitchingText");
        const QPointF yawAt = labelCentre("angleYawingText");
        const double turn = qDegreesToRadians(roll);
        const QPointF pictureUp(std::sin(turn), -std::cos(turn));
        const QPointF pictureRight(std::cos(turn), std::sin(turn));
        QVERIFY(QPointF::dotProduct(pitchAt - rollAt, pictureUp) > 20);
        QVERIFY(QPointF::dotProduct(yawAt - rollAt, pictureRight) > 20);

        if (up.isNull())
            return;
        // The pixels: the orange mark a third of the picture from its centre
        // in the "up" direction, the white horizon across it.
        const QImage shot = m_cam.grabImage();
        const double size = qMin(image->property("paintedWidth").toDouble(), image->property("paintedHeight").toDouble());
        const QPointF centre = image->mapToScene(QPointF(image->width() / 2, image->height() / 2));
        const double dpr = shot.devicePixelRatio();
        auto pixel = [&](const QPointF& at) { return shot.pixel((at * dpr).toPoint()); };
        const QPointF across(-up.y(), up.x());
        QVERIFY2(isOrange(pixel(centre + up * size * 0.34)), qPrintable(QString::number(pixel(centre + up * size * 0.34), 16)));
        QVERIFY(!isOrange(pixel(centre - up * size * 0.34)));
        QVERIFY(!isOrange(pixel(centre + across * size * 0.34)));
        QVERIFY(isWhite(pixel(centre + across * size * 0.3)));
        QVERIFY(isWhite(pixel(centre - across * size * 0.3)));
        QVERIFY(!isWhite(pixel(centre + up * size * 0.2)));
        if (roll == 0.0)
            QVERIFY(m_cam.grab(QStringLiteral("panel-level.png")));
        if (roll == 90.0)
            QVERIFY(m_cam.grab(QStringLiteral("panel-level-90.png")));
        QVERIFY(m_cam.noWarnings());
    }

    // Last: the camera goes while the panel is shown.
    void unpluggedCameraTakesThePanel()
    {
        QVERIFY(m_cam.panel());
        QVERIFY(m_cam.unplug());
        QVERIFY(lqtest::waitFor([&] { return m_cam.panel() == nullptr; }, lqtest::scaled(5000), "the panel to go"));
        QVERIFY(m_cam.noWarnings());
    }
};

LQ_TEST_MAIN(TestLevelPanelUsb)
#include "tst_levelpanelusb.moc"
