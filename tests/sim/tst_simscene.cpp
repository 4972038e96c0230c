// The scene in front of the simulated Nikon: the light curve by capture
// number, the exposure in stops of shutter, ISO and aperture codes, the
// third-stop lists, the record of each capture's error, pictures whose
// measured brightness follows the error (as the ramping engine measures
// it), and their EXIF tags as the exiv2 tool reads them.

#include "lqtest.h"

#include "automation/lrtbrightness.h"

#include "simcamera.h"
#include "simpersonalitynikonscene.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include <cmath>

using namespace lqsim;

Q_DECLARE_METATYPE(lqsim::SimSceneCurve)

namespace {

constexpr quint32 k1_4000 = 0x00010FA0u;
constexpr quint32 k1_250 = 0x000100FAu;
constexpr quint32 k1_125 = 0x0001007Du;
constexpr quint32 k4s = 0x00040001u;

double measured(const QByteArray& jpeg)
{
    const std::vector<uchar> bytes(jpeg.begin(), jpeg.end());
    const cv::Mat image = cv::imdecode(bytes, cv::IMREAD_ANYCOLOR);
    double average = -1.0;
    LrtBrightness::measure(image, false, QRectF(), average);
    return average;
}

const SimProperty* listed(const SimPersonality& p, quint16 code)
{
    return p.findProperty(code);
}

} // namespace

class TestSimScene : public QObject
{
    Q_OBJECT

private slots:
    void curve_data()
    {
        QTest::addColumn<SimSceneCurve>("curve");
        QTest::addColumn<int>("capture");
        QTest::addColumn<double>("stops");
        const SimSceneCurve sunset = SimSceneCurve::sunset(10, 12.0, 120);
        QTest::newRow("sunset first") << sunset << 1 << 0.0;
        QTest::newRow("sunset before the first") << sunset << 0 << 0.0;
        QTest::newRow("sunset last day") << sunset << 10 << 0.0;
        QTest::newRow("sunset a quarter down") << sunset << 40 << -3.0;
        QTest::newRow("sunset bottom") << sunset << 130 << -12.0;
        QTest::newRow("sunset night") << sunset << 5000 << -12.0;
        const SimSceneCurve sunrise = SimSceneCurve::sunrise(5, 10.0, 20);
        QTest::newRow("sunrise night") << sunrise << 3 << -10.0;
        QTest::newRow("sunrise half up") << sunrise << 15 << -5.0;
        QTest::newRow("sunrise day") << sunrise << 26 << 0.0;
        QTest::newRow("no knots") << SimSceneCurve() << 7 << 0.0;
    }
    void curve()
    {
        QFETCH(SimSceneCurve, curve);
        QFETCH(int, capture);
        QFETCH(double, stops);
        QCOMPARE(curve.stopsAt(capture) + 100.0, stops + 100.0);
    }

    // Differences in stops of one value changed against 1/250 s, ISO 100,
    // f/5.6; NaN where no exposure is known.
    void exposureStops_data()
    {
        QTest::addColumn<quint32>("shutter");
        QTest::addColumn<quint32>("iso");
        QTest::addColumn<quint32>("aperture");
        QTest::addColumn<double>("stops");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("base") << k1_250 << 100u << 560u << 0.0;
        QTest::newRow("twice the time") << k1_125 << 100u << 560u << 1.0;
        QTest::newRow("ISO 400") << k1_250 << 400u << 560u << 2.0;
        QTest::newRow("f/8") << k1_250 << 100u << 800u << 2.0 * std::log2(5.6 / 8.0);
        QTest::newRow("4 s") << k4s << 100u << 560u << std::log2(1000.0);
        QTest::newRow("1/4000 s") << k1_4000 << 100u << 560u << -4.0;
        QTest::newRow("bulb") << 0xFFFFFFFFu << 100u << 560u << nan;
        QTest::newRow("no denominator") << 0x00010000u << 100u << 560u << nan;
        QTest::newRow("ISO 0") << k1_250 << 0u << 560u << nan;
        QTest::newRow("no aperture") << k1_250 << 100u << 0u << nan;
    }
    void exposureStops()
    {
        QFETCH(quint32, shutter);
        QFETCH(quint32, iso);
        QFETCH(quint32, aperture);
        QFETCH(double, stops);
        const double got = nikonExposureStops(shutter, iso, aperture);
        if (std::isnan(stops)) {
            QVERIFY2(std::isnan(got), qPrintable(QString::number(got)));
            return;
        }
        const double base = nikonExposureStops(k1_250, 100, 560);
        QVERIFY2(std::abs(got - base - stops) < 0.02, qPrintable(QString("%1 vs %2").arg(got - base).arg(stops)));
    }

    void thirdStopLists()
    {
        SimPersonality p = SimPersonality::nikon(0x0430);
        nikonUseThirdStopLists(p);
        const SimProperty* shutter = listed(p, 0xD100);
        const SimProperty* iso = listed(p, 0x500F);
        const SimProperty* aperture = listed(p, 0x5007);
        QVERIFY(shutter && iso && aperture);
        QCOMPARE(shutter->values.size(), 56);
        QCOMPARE(shutter->values.first().toUInt(), 0x00011F40u); // 1/8000
        QVERIFY(shutter->values.contains(k4s));
        QCOMPARE(shutter->values.at(shutter->values.size() - 2).toUInt(), 0x001E0001u); // 30 s
        QCOMPARE(shutter->values.last().toUInt(), 0xFFFFFFFFu);
        // Each at its third of a stop from 1/8000 s, within the rounding
        // of the marked values (1/13 s, 30 s).
        const double fastest = nikonExposureStops(0x00011F40u, 100, 560);
        for (int i = 1; i + 1 < shutter->values.size(); ++i) {
            const double off = nikonExposureStops(shutter->values.at(i).toUInt(), 100, 560) - fastest - i / 3.0;
            QVERIFY2(std::abs(off) < 0.15, qPrintable(QString("position %1: %2").arg(i).arg(off)));
        }
        QCOMPARE(iso->values.size(), 25);
        QCOMPARE(iso->values.first().toUInt(), 100u);
        QCOMPARE(iso->values.last().toUInt(), 25600u);
        QCOMPARE(aperture->values.size(), 25);
        // The values in force stay: 1/250 s and f/5.6 are listed.
        QCOMPARE(shutter->current.toUInt(), k1_250);
        QCOMPARE(aperture->current.toUInt(), 560u);
        QCOMPARE(iso->dataType, quint16(Dt::UInt16));
    }

    // Each capture is recorded with the scene's light, the exposure in force
    // and the error against the first capture's sum.
    void captureRecords()
    {
        SimPersonality p = SimPersonality::nikon(0x0430);
        nikonUseThirdStopLists(p);
        SimCamera camera(p);
        nikonSetScene(camera, SimSceneCurve::sunset(2, 3.0, 3));
        const auto shoot = [&camera] {
            const QVector<quint32> handles = camera.captureObjects(0, true);
            return handles.isEmpty() ? QByteArray() : camera.objectData(handles.first());
        };
        QVERIFY(camera.setPropertyValue(0x500F, 100u, false));
        const QByteArray first = shoot();                     // day, at the reference
        QVERIFY(camera.setPropertyValue(0x500F, 200u, false)); // one stop more
        const QByteArray second = shoot();                    // day, +1
        const QByteArray third = shoot();                     // -1 stop of light, +0
        QVERIFY(camera.setPropertyValue(0xD100, k1_125, false));
        QVERIFY(camera.setPropertyValue(0x500F, 100u, false));
        shoot();                                              // -2 stops of light, +1: -1
        shoot();                                              // -3, +1: -2
        QVERIFY(camera.setPropertyValue(0xD100, 0xFFFFFFFFu, false));
        shoot();                                              // bulb: no error known

        const QVector<SimSceneCapture> records = nikonSceneCaptures(camera);
        QCOMPARE(records.size(), 6);
        QCOMPARE(nikonSceneCaptureCount(camera), 6);
        const double expected[] = {0.0, 1.0, 0.0, -1.0, -2.0};
        const double scene[] = {0.0, 0.0, -1.0, -2.0, -3.0};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(records.at(i).capture, i + 1);
            QVERIFY2(std::abs(records.at(i).sceneStops - scene[i]) < 1e-9, qPrintable(QString::number(i)));
            QVERIFY2(std::abs(records.at(i).errorStops - expected[i]) < 1e-9,
                     qPrintable(QString("capture %1: %2").arg(i + 1).arg(records.at(i).errorStops)));
        }
        QCOMPARE(records.at(1).iso, 200u);
        QCOMPARE(records.at(3).shutter, k1_125);
        QCOMPARE(records.at(3).aperture, 560u);
        QVERIFY(std::isnan(records.at(5).errorStops));
        QVERIFY(std::abs(nikonSceneReference(camera) - nikonExposureStops(k1_250, 100, 560)) < 1e-9);

        // What the pictures show follows: brighter by one stop, then back.
        QVERIFY(measured(second) > measured(first) * 1.2);
        QVERIFY(std::abs(measured(third) - measured(first)) < measured(first) * 0.02);
        QCOMPARE(QImage::fromData(first).size(), QSize(600, 400));

        // A new scene starts counting again; off, the pictures are the
        // camera's usual ones.
        nikonSetScene(camera, SimSceneCurve(), nikonExposureStops(k1_250, 100, 560));
        QVERIFY(camera.setPropertyValue(0xD100, k1_250, false));
        shoot();
        QCOMPARE(nikonSceneCaptures(camera).size(), 1);
        QCOMPARE(nikonSceneCaptures(camera).first().errorStops + 100.0, 100.0);
        nikonClearScene(camera);
        QCOMPARE(QImage::fromData(shoot()).size(), QSize(1200, 800));
        QCOMPARE(nikonSceneCaptures(camera).size(), 1);
    }

    // The brightness the ramping engine measures grows with the error, a
    // stop apart by a clear margin, and the same error draws the same
    // picture.
    void brightnessFollowsError()
    {
        double previous = 0.0;
        for (int third = -9; third <= 6; ++third) {
            const double value = measured(nikonScenePicture(third / 3.0, 600, 400));
            QVERIFY2(value > previous, qPrintable(QString("error %1/3: %2 after %3").arg(third).arg(value).arg(previous)));
            previous = value;
        }
        const double at0 = measured(nikonScenePicture(0.0, 600, 400));
        QVERIFY(measured(nikonScenePicture(1.0, 600, 400)) > at0 * 1.5);
        QVERIFY(measured(nikonScenePicture(-1.0, 600, 400)) < at0 / 1.5);
        QCOMPARE(nikonScenePicture(0.5, 300, 200), nikonScenePicture(0.5, 300, 200));
    }

    // The exposure values are in the picture's EXIF tags, as a tool nobody
    // here wrote reads them.
    void exifTags()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("exiv2")).isEmpty())
            QFAIL("the exiv2 tool is missing (scripts/setup installs it)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("DSC_0001.JPG"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(nikonScenePicture(0.0, 300, 200, k1_4000, 3200, 1100, QStringLiteral("D7100"),
                                     QDateTime(QDate(2026, 6, 21), QTime(21, 30, 5))));
        file.close();
        QProcess exiv2;
        exiv2.start(QStringLiteral("exiv2"), {QStringLiteral("-q"), QStringLiteral("-Pkv"), path});
        QVERIFY(exiv2.waitForFinished(lqtest::scaled(30000)));
        QMap<QString, QString> tags;
        for (const QString& line : QString::fromUtf8(exiv2.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList parts = line.simplified().split(QLatin1Char(' '));
            if (parts.size() >= 2)
                tags.insert(parts.first(), parts.mid(1).join(QLatin1Char(' ')));
        }
        QCOMPARE(tags.value(QStringLiteral("Exif.Photo.ExposureTime")), QStringLiteral("1/4000"));
        QCOMPARE(tags.value(QStringLiteral("Exif.Photo.FNumber")), QStringLiteral("1100/100"));
        QCOMPARE(tags.value(QStringLiteral("Exif.Photo.ISOSpeedRatings")), QStringLiteral("3200"));
        QCOMPARE(tags.value(QStringLiteral("Exif.Image.Model")), QStringLiteral("D7100"));
        QCOMPARE(tags.value(QStringLiteral("Exif.Image.Make")), QStringLiteral("NIKON CORPORATION"));
        QCOMPARE(tags.value(QStringLiteral("Exif.Photo.DateTimeOriginal")), QStringLiteral("2026:06:21 21:30:05"));
        // Still a JPEG any decoder takes.
        QCOMPARE(QImage(path).size(), QSize(300, 200));
    }
};

LQ_TEST_MAIN_CORE(TestSimScene)
#include "tst_simscene.moc"
