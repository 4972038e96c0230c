#include "lqtest.h"

#include "automation/dslrlrtimelapse.h"
#include "automation/lrtbrightness.h"
#include "lrtfakecamera.h"

#include <QDir>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <memory>

// Automatic ramping closing its loop over a sunset: each frame is drawn at
// the brightness of a scene that falls by eleven stops (by frame number, not
// wall time) and of the exposure in force on the recording camera (third-stop
// shutter and ISO lists); the JPEGs the engine asks for go through its
// private folder and its pool analysis, and its corrections are written back
// to the camera by its settle task.
class TestLrtRamp : public QObject
{
    Q_OBJECT

private slots:
    void sunsetStaysInBand();

private:
    std::unique_ptr<LrtFakeCamera> m_camera;
};

namespace {

constexpr int kShutterThirds = 52; // 1/4000 s .. 30 s
constexpr int kIsoThirds = 25;     // ISO 100 .. 25600

LrtLists thirdStopLists()
{
    LrtLists lists;
    for (int i = 0; i < kShutterThirds; ++i)
        lists.shutter.append(0x10000u + quint32(i)); // a longer time has a higher position
    lists.shutterNow = lists.shutter.at(6);           // 1/1000 s
    for (int i = 0; i < kIsoThirds; ++i)
        lists.iso.append(quint32(std::lround(100.0 * std::pow(2.0, i / 3.0))));
    lists.isoNow = lists.iso.at(0);
    lists.aperture = {560u};
    lists.apertureNow = 560u;
    return lists;
}

// The scene's light in stops below daylight at frame n: day, a fall of
// eleven stops, then night.
double sceneFall(int frame)
{
    if (frame < 30)
        return 0.0;
    if (frame >= 230)
        return 11.0;
    return 11.0 * (frame - 30) / 200.0;
}

// A frame exposed `error` stops away from the exposure at which the
// reference was taken: a darker sky above a brighter foreground.
cv::Mat render(double error)
{
    const double gain = std::pow(2.0, error);
    const auto level = [gain](double base) {
        return cv::saturate_cast<uchar>(255.0 * std::pow(std::min(1.0, base * gain), 1.0 / 2.2));
    };
    cv::Mat image(64, 96, CV_8UC3, cv::Scalar::all(level(0.12)));
    image(cv::Rect(0, 32, 96, 32)).setTo(cv::Scalar::all(level(0.30)));
    return image;
}

double measure(const cv::Mat& image)
{
    double average = 0.0;
    LrtBrightness::measure(image, false, QRectF(), average);
    return average;
}

} // namespace

void TestLrtRamp::sunsetStaysInBand()
{
    LrtFakeCamera::forgetLastProfiles();
    m_camera.reset(new LrtFakeCamera(0x04B0, thirdStopLists()));
    m_camera->initialize();
    DslrLrTimelapse* engine = m_camera->lrTimelapse();
    QVERIFY(engine);
    const int slowest = 42; // 4 s
    const int maxIso = 15;  // ISO 3200
    engine->setSlowestShutterIndex(slowest);
    engine->setMaxIsoIndex(maxIso);
    engine->setMinIsoIndex(0);
    engine->setLrtEvStep(1);
    engine->setCorrectionFrameCount(2);
    engine->setLrtAutoDirection(LRT_SUNSET);
    engine->setIsLrtMode(true);

    const auto exposureStops = [&] {
        return (m_camera->positionOf(m_camera->shutter) + m_camera->positionOf(m_camera->iso)) / 3.0;
    };
    const double startStops = exposureStops();
    const auto errorAt = [&](int frame) { return exposureStops() - startStops - sceneFall(frame); };
    const auto settled = [&] { return engine->runningTasks() == 0 && !engine->isSettling(); };

    // One frame: drawn, offered to the engine, analysed when it wants it.
    int sampleNumber = 0;
    QList<double> measured;
    const auto shoot = [&](int frame) -> bool {
        const double error = errorAt(frame);
        if (!engine->onImageCaptured())
            return false;
        const QString path = engine->samplePath(QStringLiteral("DSC_%1.JPG").arg(++sampleNumber, 4, 10, QChar('0')));
        if (!cv::imwrite(path.toStdString(), render(error)))
            return false;
        engine->processSampleImage(path);
        if (!lqtest::waitFor(settled, lqtest::scaled(10000), "the sample's analysis"))
            return false;
        measured.append(engine->lastAverage());
        return true;
    };

    // The reference sample, at daylight.
    QVERIFY(shoot(0));
    QVERIFY(engine->referencePoint() > 0.0);
    const double reference = engine->referencePoint();
    const double low = measure(render(-1.0)), high = measure(render(+1.0));
    QVERIFY(low < reference && reference < high);
    engine->setIsLrtAutoEnabled(true);
    QVERIFY(engine->isLrtAutoEnabled());

    int samples = 0, largestStep = 0, worstPermille = 0;
    double worstError = 0.0;
    int previousShutter = m_camera->positionOf(m_camera->shutter);
    int previousIso = m_camera->positionOf(m_camera->iso);
    for (int frame = 1; frame <= 300; ++frame) {
        const bool sampled = shoot(frame);
        QVERIFY(lqtest::waitFor(settled, lqtest::scaled(10000), "the settle"));
        const int shutter = m_camera->positionOf(m_camera->shutter);
        const int iso = m_camera->positionOf(m_camera->iso);
        const int step = std::abs(shutter - previousShutter) + std::abs(iso - previousIso);
        largestStep = std::max(largestStep, step);
        // No more than one EV step between two frames, and a sunset never
        // steps back.
        QVERIFY2(step <= engine->lrtEvStep(), qPrintable(QString("frame %1: step %2").arg(frame).arg(step)));
        QVERIFY2(shutter >= previousShutter && iso >= previousIso, qPrintable(QString("frame %1").arg(frame)));
        QVERIFY(shutter <= slowest && iso <= maxIso);
        previousShutter = shutter;
        previousIso = iso;
        if (!sampled)
            continue;
        ++samples;
        // After the first two cycles each sample stays within a stop of the
        // reference's exposure.
        if (samples > 2) {
            const double average = measured.last();
            QVERIFY2(average >= low && average <= high,
                     qPrintable(QString("frame %1: %2 outside %3..%4").arg(frame).arg(average).arg(low).arg(high)));
            const double error = errorAt(frame);
            worstError = std::max(worstError, std::abs(error));
            worstPermille = std::max(worstPermille, int(std::lround(1000.0 * std::abs(average - reference) / reference)));
        }
    }
    QVERIFY(samples > 40);
    // The ramp went the whole way: eleven stops, shutter and ISO together.
    QVERIFY(exposureStops() - startStops >= 10.0);
    QVERIFY(QDir(engine->sampleFolder()).entryList(QDir::Files).isEmpty());
    qInfo("ramp: %d samples, band %.3g..%.3g around %.3g, worst exposure error %.2f EV, largest deviation %d per "
          "mille, largest step %d position(s)",
          samples, low, high, reference, worstError, worstPermille, largestStep);
    m_camera->closeDevice(false);
    m_camera.reset();
}

LQ_TEST_MAIN_CORE(TestLrtRamp)
#include "tst_lrtramp.moc"
