// The scene in front of the simulated Nikon: its light by capture number,
// the pictures drawn at that light and the exposure in force (with their
// EXIF tags), and the record of each capture's exposure error.

#include "simpersonalitynikonscene.h"

#include "simcamera.h"
#include "simpersonality.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace lqsim {

namespace {

using P = SimProperty;

constexpr quint16 kShutter = 0xD100;
constexpr quint16 kIso = 0x500F;
constexpr quint16 kAperture = 0x5007;
// Split like an ordinary code this would read as 65535/65535, one second, so it has to be tested
// before the halves are used.
constexpr quint32 kBulb = 0xFFFFFFFFu;

// Nikon's shutter code: numerator << 16 | denominator.
constexpr quint32 shutterCode(quint32 numerator, quint32 denominator)
{
    // 1/250 becomes 0x000100FA. The denominator must fit in 16 bits, or it would run into the
    // numerator.
    return numerator << 16 | denominator;
}

// ---- EXIF --------------------------------------------------------------
// A little-endian TIFF block with IFD0 (model, date) and the Exif IFD
// (exposure time, f-number, ISO, date taken): what readers of a camera's
// JPEG look for.

enum TiffType : quint16 { Ascii = 2, Short = 3, Long = 4, Rational = 5 };

// The count is in units of the type, not in bytes: a Rational has count 1 and eight value bytes.
// Nothing checks the two against each other.
struct TiffEntry
{
    quint16 tag;
    quint16 type;
    quint32 count;
    QByteArray value; // little-endian bytes
};

QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

TiffEntry ascii(quint16 tag, const QString& text)
{
    // TIFF text ends in a NUL that belongs to the count, so the size is taken after adding it.
    const QByteArray bytes = text.toLatin1() + '\0';
    return {tag, Ascii, quint32(bytes.size()), bytes};
}

TiffEntry rational(quint16 tag, quint32 numerator, quint32 denominator)
{
    return {tag, Rational, 1, le32(numerator) + le32(denominator)};
}

// One IFD placed at `at` (from the TIFF start), values longer than four
// bytes in the area right after it.
QByteArray ifd(const QVector<TiffEntry>& entries, quint32 at)
{
    // Entries are written in the order given, while TIFF wants them ascending by tag, so callers
    // must list them sorted.
    QByteArray head = le16(quint16(entries.size()));
    QByteArray area;
    // Two bytes of entry count, twelve per entry and four for the next-IFD offset come before the
    // area. Four entries at 8 put it at 8 + 2 + 48 + 4 = 62.
    const quint32 areaAt = at + 2 + 12 * quint32(entries.size()) + 4;
    for (const TiffEntry& e : entries) {
        head += le16(e.tag) + le16(e.type) + le32(e.count);
        // A value of up to four bytes sits in the entry itself, at the low end and padded with
        // zeros; a longer one leaves its offset there.
        if (e.value.size() <= 4) {
            head += e.value + QByteArray(4 - e.value.size(), '\0');
        } else {
            head += le32(areaAt + quint32(area.size()));
            area += e.value;
            // The padding keeps each following offset even, and also the start of an IFD placed
            // right behind this one. It is not part of the entry's count.
            if (area.size() % 2)
                area += '\0';
        }
    }
    // A zero next-IFD offset ends the chain; the Exif IFD is reached through its pointer tag
    // instead.
    return head + le32(0) + area;
}

QByteArray exifBlock(quint32 shutter, quint32 iso, quint32 aperture, const QString& model, const QDateTime& taken)
{
    const QString date = taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    QVector<TiffEntry> photo;
    // Bulb and a zero denominator have no length to state, so the exposure time tag is left out.
    if (shutter != kBulb && (shutter & 0xFFFF) != 0)
        photo.append(rational(0x829A, shutter >> 16, shutter & 0xFFFF));
    photo.append(rational(0x829D, aperture, 100));
    // The tag is a 16-bit Short, so a higher ISO is capped at 65535 instead of wrapping round.
    photo.append({0x8827, Short, 1, le16(quint16(std::min<quint32>(iso, 0xFFFF)))});
    photo.append(ascii(0x9003, date));

    // The Exif pointer must stay the last entry, because its value is filled in through last()
    // below.
    QVector<TiffEntry> image = {ascii(0x010F, QStringLiteral("NIKON CORPORATION")), ascii(0x0110, model),
                                ascii(0x0132, date), {0x8769, Long, 1, le32(0)}};
    const quint32 first = 8;
    // The IFD is built once just to measure it. The pointer is four inline bytes whatever its
    // value, so the size still holds after the real offset is set.
    const quint32 exifAt = first + quint32(ifd(image, first).size());
    image.last().value = le32(exifAt);
    return QByteArray("II*\0", 4) + le32(first) + ifd(image, first) + ifd(photo, exifAt);
}

// The APP1 segment goes after the JFIF APP0 segment the encoder writes
// (right after the start marker when there is none).
QByteArray withExif(const QByteArray& jpeg, const QByteArray& tiff)
{
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    // The segment length is big-endian, unlike the TIFF data, and counts its own two bytes but not
    // the marker.
    segment += char((payload.size() + 2) >> 8);
    segment += char((payload.size() + 2) & 0xFF);
    segment += payload;
    int at = 2;
    // The APP0 length counts from offset 4, so adding 4 gives the end of that segment: a length of
    // 16 puts the insertion at 20.
    if (jpeg.size() > 6 && uchar(jpeg[2]) == 0xFF && uchar(jpeg[3]) == 0xE0)
        at = 4 + (uchar(jpeg[4]) << 8 | uchar(jpeg[5]));
    if (jpeg.size() < at)
        return jpeg;
    QByteArray out = jpeg;
    out.insert(at, segment);
    return out;
}

// ---- The picture -------------------------------------------------------

// A linear light level drawn with the camera's tone curve (gamma 2.2).
uchar encoded(double linear)
{
    // Light above 1.0 clips to 255, as in an overexposed picture. The clamp also keeps negative
    // input out of pow, which would give NaN. A level of 0.18 comes out as 117.
    return uchar(std::lround(255.0 * std::pow(std::clamp(linear, 0.0, 1.0), 1.0 / 2.2)));
}

// Fills pixels from up to but not including to; the caller keeps both inside the row. The tint is
// applied to linear light before the tone curve, so each channel clips by itself.
void fillRow(uchar* line, int from, int to, double linear, const std::array<double, 3>& tint)
{
    const uchar r = encoded(linear * tint[0]), g = encoded(linear * tint[1]), b = encoded(linear * tint[2]);
    for (int x = from; x < to; ++x) {
        line[3 * x] = r;
        line[3 * x + 1] = g;
        line[3 * x + 2] = b;
    }
}

QImage sceneImage(double errorStops, int width, int height)
{
    // One stop is a factor of two in light, so an error of +1 doubles each level and -1 halves it.
    const double gain = std::pow(2.0, errorStops);
    QImage img(width, height, QImage::Format_RGB888);
    const int horizon = height * 11 / 20;
    const std::array<double, 3> sky = {0.80, 0.90, 1.00};
    const std::array<double, 3> ground = {1.00, 0.90, 0.70};
    for (int y = 0; y < height; ++y) {
        uchar* line = img.scanLine(y);
        if (y < horizon) {
            // The sky brightens towards the horizon.
            fillRow(line, 0, width, gain * (0.16 + 0.14 * y / horizon), sky);
            continue;
        }
        // The foreground: darker, with lighter and darker fields.
        fillRow(line, 0, width, gain * 0.07, ground);
        // Splits the ground into four bands, 0 to 3, from the horizon down.
        const int band = (y - horizon) * 4 / qMax(1, height - horizon);
        for (int field = 0; field < 6; ++field) {
            const int from = width * field / 6, to = width * (field + 1) / 6;
            // The sum moves the pattern by one field per band. In band 0, fields 0 and 3 are
            // lighter over their full width, 1 and 4 get a darker middle half, and 2 and 5 keep
            // the base tone.
            if ((field + band) % 3 == 0)
                fillRow(line, from, to, gain * 0.12, ground);
            else if ((field + band) % 3 == 1)
                fillRow(line, from + (to - from) / 4, to - (to - from) / 4, gain * 0.04, ground);
        }
    }
    return img;
}

SimNikonScene& scene(SimCamera& camera)
{
    return camera.vendor().nikonScene;
}

quint32 valueOr(SimCamera& camera, quint16 code, quint32 otherwise)
{
    return camera.hasProperty(code) ? camera.propertyValue(code).toUInt() : otherwise;
}

} // namespace

// Straight lines between knots, which must be sorted by x; before the first and after the last
// knot the level is held. With knots (1, 0), (10, 0) and (22, -6), capture 16 gives -3.
double SimSceneCurve::stopsAt(int capture) const
{
    if (knots.isEmpty())
        return 0.0;
    const double x = capture;
    if (x <= knots.first().x())
        return knots.first().y();
    // Earlier rounds have returned for any x up to a.x(). Two knots on the same x therefore make a
    // step, and the capture on that x takes the first one's level.
    for (int i = 1; i < knots.size(); ++i) {
        const QPointF& a = knots.at(i - 1);
        const QPointF& b = knots.at(i);
        if (x <= b.x())
            return b.x() > a.x() ? a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()) : b.y();
    }
    return knots.last().y();
}

// Full light through dayFrames, then a straight fall that reaches -fallStops after fallFrames more
// captures. At least one frame is used for the fall, so the last knot stays behind the second.
SimSceneCurve SimSceneCurve::sunset(int dayFrames, double fallStops, int fallFrames)
{
    SimSceneCurve c;
    c.knots = {QPointF(1, 0.0), QPointF(dayFrames, 0.0), QPointF(dayFrames + qMax(1, fallFrames), -fallStops)};
    return c;
}

// The reverse course: level at -riseStops through nightFrames, then up to 0, so the level is
// relative to full daylight in both curves.
SimSceneCurve SimSceneCurve::sunrise(int nightFrames, double riseStops, int riseFrames)
{
    SimSceneCurve c;
    c.knots = {QPointF(1, -riseStops), QPointF(nightFrames, -riseStops),
               QPointF(nightFrames + qMax(1, riseFrames), 0.0)};
    return c;
}

void nikonUseThirdStopLists(SimPersonality& p)
{
    // 1/8000 s to 30 s in third stops, as the camera shows them (numerator,
    // denominator), then bulb.
    static const std::array<std::pair<quint32, quint32>, 55> thirds = {{
        {1, 8000}, {1, 6400}, {1, 5000}, {1, 4000}, {1, 3200}, {1, 2500}, {1, 2000}, {1, 1600}, {1, 1250}, {1, 1000},
        {1, 800}, {1, 640}, {1, 500}, {1, 400}, {1, 320}, {1, 250}, {1, 200}, {1, 160}, {1, 125}, {1, 100},
        {1, 80}, {1, 60}, {1, 50}, {1, 40}, {1, 30}, {1, 25}, {1, 20}, {1, 15}, {1, 13}, {1, 10},
        {1, 8}, {1, 6}, {1, 5}, {1, 4}, {1, 3}, {10, 25}, {1, 2}, {10, 16}, {10, 13}, {1, 1},
        {13, 10}, {16, 10}, {2, 1}, {25, 10}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {8, 1}, {10, 1},
        {13, 1}, {15, 1}, {20, 1}, {25, 1}, {30, 1}}};
    QVector<quint32> times;
    for (const auto& t : thirds)
        times.append(shutterCode(t.first, t.second));
    times.append(kBulb);
    const QVector<quint32> isos = {100,  125,  160,  200,  250,  320,  400,   500,   640,   800,   1000,  1250, 1600,
                                   2000, 2500, 3200, 4000, 5000, 6400, 8000, 10000, 12800, 16000, 20000, 25600};
    const QVector<quint32> apertures = {140, 160, 180, 200, 220, 250,  280,  320,  350,  400,  450,  500, 560,
                                        630, 710, 800, 900, 1000, 1100, 1300, 1400, 1600, 1800, 2000, 2200};
    // A current value survives only if the new list holds exactly the same code. Shutter codes are
    // not reduced, so 4/10 does not match the listed 10/25 and falls back to 1/250.
    const auto keep = [&p](quint16 code, const QVector<quint32>& list, quint32 otherwise) {
        const SimProperty* now = p.findProperty(code);
        const quint32 current = now ? now->current.toUInt() : otherwise;
        return list.contains(current) ? current : otherwise;
    };
    const auto variants = [](const QVector<quint32>& list) {
        QVariantList out;
        for (quint32 v : list)
            out.append(v);
        return out;
    };
    // Each current value is read before setProperty below replaces the property it comes from.
    const quint32 shutter = keep(kShutter, times, shutterCode(1, 250));
    const quint32 iso = keep(kIso, isos, 100);
    const quint32 aperture = keep(kAperture, apertures, 560);
    p.setProperty(P::enumeration(kShutter, Dt::UInt32, shutter, variants(times)));
    p.setProperty(P::enumeration(kIso, Dt::UInt16, iso, variants(isos)));
    p.setProperty(P::enumeration(kAperture, Dt::UInt16, aperture, variants(apertures)));
}

// Starts the scene over: the next capture is number 1 again and old records are gone. A NaN
// reference lets the first capture with a known exposure set it.
void nikonSetScene(SimCamera& camera, const SimSceneCurve& curve, double reference)
{
    camera.runLocked([&] {
        SimNikonScene& s = scene(camera);
        s.on = true;
        s.curve = curve;
        s.reference = reference;
        s.captures = 0;
        s.records.clear();
    });
}

// Only the switch changes; the records, count and reference can still be read until the next
// nikonSetScene.
void nikonClearScene(SimCamera& camera)
{
    camera.runLocked([&] { scene(camera).on = false; });
}

QVector<SimSceneCapture> nikonSceneCaptures(SimCamera& camera)
{
    QVector<SimSceneCapture> out;
    camera.runLocked([&] { out = scene(camera).records; });
    return out;
}

// This count goes on rising when old records are dropped, so it can exceed the size of the record
// list.
int nikonSceneCaptureCount(SimCamera& camera)
{
    int out = 0;
    camera.runLocked([&] { out = scene(camera).captures; });
    return out;
}

// Stays NaN after a NaN start until a capture with a finite exposure has been made.
double nikonSceneReference(SimCamera& camera)
{
    double out = 0.0;
    camera.runLocked([&] { out = scene(camera).reference; });
    return out;
}

double nikonExposureStops(quint32 shutter, quint32 iso, quint32 aperture)
{
    const quint32 numerator = shutter >> 16, denominator = shutter & 0xFFFF;
    if (shutter == kBulb || numerator == 0 || denominator == 0 || iso == 0 || aperture == 0)
        return std::numeric_limits<double>::quiet_NaN();
    const double seconds = double(numerator) / double(denominator);
    const double f = aperture / 100.0;
    return std::log2(seconds * iso / 100.0 / (f * f));
}

QByteArray nikonScenePicture(double errorStops, int width, int height, quint32 shutter, quint32 iso,
                             quint32 aperture, const QString& model, const QDateTime& taken)
{
    const QImage img = sceneImage(errorStops, qBound(16, width, 8000), qBound(16, height, 8000));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", 90);
    // The fixed fallback time keeps the date tags well formed when no valid time is passed.
    const QDateTime when = taken.isValid() ? taken : QDateTime(QDate(2026, 6, 21), QTime(21, 0));
    return withExif(jpeg, exifBlock(shutter, iso, aperture, model, when));
}

QByteArray nikonSceneCapture(SimCamera& camera, int* width, int* height)
{
    SimNikonScene& s = scene(camera);
    SimSceneCapture c;
    c.shutter = valueOr(camera, kShutter, shutterCode(1, 250));
    c.iso = valueOr(camera, kIso, 100);
    c.aperture = valueOr(camera, kAperture, 560);
    // Counted up before use, so the first capture is 1, where the sunset and sunrise curves begin.
    c.capture = ++s.captures;
    c.sceneStops = s.curve.stopsAt(c.capture);
    c.exposureStops = nikonExposureStops(c.shutter, c.iso, c.aperture);
    // Chosen so that this capture's own error is 0; later ones are measured against it. A bulb
    // shot leaves it open for the next capture.
    if (std::isnan(s.reference) && std::isfinite(c.exposureStops))
        s.reference = c.exposureStops + c.sceneStops;
    // With the reference at -12.94 and the scene down 3 stops, going from 1/250 s to 1/30 s adds
    // 3.06 stops and leaves an error of about +0.06.
    c.errorStops = c.exposureStops + c.sceneStops - s.reference;
    s.records.append(c);
    // The oldest records go first, so the list holds the latest captures in order.
    if (s.records.size() > SimNikonScene::MaxRecords)
        s.records.remove(0, s.records.size() - SimNikonScene::MaxRecords);
    *width = s.width;
    *height = s.height;
    // A bulb exposure's length is not known here: it is drawn as at the
    // reference, and its record says NaN.
    const double drawn = std::isfinite(c.errorStops) ? c.errorStops : 0.0;
    return nikonScenePicture(drawn, s.width, s.height, c.shutter, c.iso, c.aperture, camera.personality().model,
                             QDateTime::currentDateTime());
}

} // namespace lqsim
