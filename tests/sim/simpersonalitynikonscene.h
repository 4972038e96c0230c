#pragma once
// A scene in front of the simulated Nikon: its light follows a curve by
// capture number (day, a fall of many stops, night; not wall time), and
// every picture the camera takes while the scene is on is drawn at that light
// and at the exposure in force (shutter 0xD100, aperture 0x5007, ISO 0x500F),
// with those values in its EXIF tags. Each capture's exposure error is
// recorded, so a test or a benchmark can tell how well a program that ramps
// the exposure kept up.
//
// The error of a capture is the exposure in force plus the scene's light,
// both in stops, minus the reference: the sum at the first capture after the
// scene was set unless the test chose one. Error 0 draws the daylight scene
// at its nominal brightness, +1 one stop brighter.
//
// The state lives in SimVendorState; the calls below take the camera's lock.

#include <QByteArray>
#include <QDateTime>
#include <QPointF>
#include <QString>
#include <QVector>

#include <limits>

namespace lqsim {

class SimCamera;
struct SimPersonality;

// The scene's light in stops from daylight (0 day, -10 ten stops darker) by
// capture number (the first capture is 1): straight lines between the knots,
// held before the first and after the last; no knots is daylight throughout.
struct SimSceneCurve
{
    QVector<QPointF> knots; // x capture number, y stops, x increasing

    double stopsAt(int capture) const;

    // Day for `dayFrames` captures, then a fall of `fallStops` over
    // `fallFrames` captures, then night.
    static SimSceneCurve sunset(int dayFrames, double fallStops, int fallFrames);
    // Night for `nightFrames` captures, then a rise of `riseStops` over
    // `riseFrames`, then day (the night at -riseStops).
    static SimSceneCurve sunrise(int nightFrames, double riseStops, int riseFrames);
};

// One capture of the scene.
struct SimSceneCapture
{
    int capture = 0;          // 1, 2, ... since the scene was set
    double sceneStops = 0.0;  // the curve at that capture
    double exposureStops = 0.0; // log2(t * ISO/100 / N^2) of the values in force
    double errorStops = 0.0;  // exposure + scene - reference; NaN for bulb
    quint32 shutter = 0;      // 0xD100 as written (numerator << 16 | denominator)
    quint32 iso = 0;
    quint32 aperture = 0;     // f-number times 100
};

struct SimNikonScene
{
    bool on = false;
    SimSceneCurve curve;
    // NaN: taken from the first capture.
    double reference = std::numeric_limits<double>::quiet_NaN();
    int width = 600;
    int height = 400;
    int captures = 0;
    // The most recent captures, oldest first (at most MaxRecords).
    QVector<SimSceneCapture> records;
    static constexpr int MaxRecords = 100000;
};

// The personality option: third-stop lists of shutter speed (1/8000 s to
// 30 s with 4 s as 0x40001, then bulb), ISO (100 to 25600) and aperture
// (f/1.4 to f/22); the current values stay where they are when listed
// (else 1/250 s, ISO 100, f/5.6).
void nikonUseThirdStopLists(SimPersonality& p);

// Turns the scene on with this curve (capture numbers start again at 1,
// the records are cleared); `reference` NaN takes the first capture's.
void nikonSetScene(SimCamera& camera, const SimSceneCurve& curve,
                   double reference = std::numeric_limits<double>::quiet_NaN());
void nikonClearScene(SimCamera& camera);
QVector<SimSceneCapture> nikonSceneCaptures(SimCamera& camera);
// How many captures the scene has drawn (cheaper than the records).
int nikonSceneCaptureCount(SimCamera& camera);
// The reference in force (NaN before the first capture when none was set).
double nikonSceneReference(SimCamera& camera);

// The exposure of these values in stops, log2(t * ISO/100 / N^2); NaN for
// bulb or a value that is not a time.
double nikonExposureStops(quint32 shutter, quint32 iso, quint32 aperture);

// The picture of the scene `errorStops` from its nominal brightness, as the
// camera writes it: a JPEG of that size with the EXIF tags of the values,
// made by `model`, taken at `taken`. The same error always gives the same
// pixels, so a test can measure the bounds of a band on pictures of its own.
QByteArray nikonScenePicture(double errorStops, int width, int height, quint32 shutter = 0x000100FAu,
                             quint32 iso = 100, quint32 aperture = 560,
                             const QString& model = QStringLiteral("D7100"),
                             const QDateTime& taken = QDateTime());

// For SimCamera::captureObjects, under the lock: the picture of the next
// capture while the scene is on (recorded), with its size.
QByteArray nikonSceneCapture(SimCamera& camera, int* width, int* height);

} // namespace lqsim
