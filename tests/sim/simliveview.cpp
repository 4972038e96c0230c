/*
 * Makes numbered test pictures and hands them out one per request as JPEG. takeFrame() picks the
 * number from a counter or a clock, uses the copy in m_ready or encodes on the spot, then sets
 * m_wanted so that encoderLoop() prepares the following picture on its own thread. Both threads
 * share their state under m_mutex and release it while encoding; a generation count in the
 * settings keeps pictures made with outdated settings out of m_ready. readNumber() is the
 * counterpart of encodeWith() and recovers the number from decoded pixels.
 */
#include "simliveview.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <cmath>

namespace lqsim {

namespace {

// A plain average, so it gives the same result for RGB and BGR input.
int luma(const uchar* p)
{
    return (p[0] + p[1] + p[2]) / 3;
}

} // namespace

// At 640 x 424 this gives x 80, y 318, 80 wide and 53 high. The pattern's stripes end at row 282,
// so they stay clear of it.
void SimLiveView::patchRect(int width, int height, int* x, int* y, int* w, int* h)
{
    *x = width / 8;
    *y = height * 3 / 4;
    *w = width / 8;
    *h = height / 8;
}

int SimLiveView::readNumber(const uchar* pixels, int width, int height, int bytesPerLine, bool* inverted)
{
    const int side = blockSide(width);
    // Blocks under 2 pixels are refused, so a picture less than 80 pixels wide always reads as -1.
    // The row takes 18 block widths including the left margin.
    if (side < 2 || height < 3 * side || width < 19 * side)
        return -1;
    auto bitAt = [&](int block) {
        const int cx = side * (1 + block) + side / 2;
        const int cy = side + side / 2;
        return luma(pixels + cy * bytesPerLine + cx * 3);
    };
    // The marker is drawn white, so a dark one means a negative picture and a middle value means
    // there is no number row. In a negative, a set bit arrives black: bright is false, negative is
    // true, they differ, and the bit is set.
    const int marker = bitAt(0);
    bool negative = false;
    if (marker < 64)
        negative = true;
    else if (marker < 192)
        return -1;
    int number = 0;
    for (int b = 0; b < 16; ++b) {
        const bool bright = bitAt(1 + b) >= 128;
        if (bright != negative)
            number |= 1 << b;
    }
    if (inverted)
        *inverted = negative;
    return number;
}

SimLiveView::SimLiveView()
{
    m_requestClock.start();
}

SimLiveView::~SimLiveView()
{
    {
        // The flag changes under the mutex so that the encoder cannot miss the wake-up between
        // testing m_stop and going to sleep. The lock must be gone before wait(), because the loop
        // needs it again to finish.
        QMutexLocker l(&m_mutex);
        m_stop = true;
        m_wake.wakeAll();
    }
    if (m_encoder) {
        m_encoder->wait();
        delete m_encoder;
    }
}

// The encoder starts with the first frame asked for, not with the camera:
// encoding loads Qt's image plugins, which read the environment, while
// plugging the simulated USB device writes it (the umockdev testbed sets
// its variables), and the two must not overlap. Called under m_mutex.
void SimLiveView::startEncoder()
{
    if (m_encoder)
        return;
    m_encoder = QThread::create([this] { encoderLoop(); });
    m_encoder->setObjectName(QStringLiteral("sim lv encoder"));
    m_encoder->start();
}

void SimLiveView::setSize(int width, int height)
{
    QMutexLocker l(&m_mutex);
    m_settings.width = qBound(64, width, 4096);
    m_settings.height = qBound(64, height, 4096);
    // A picture being encoded right now still has the old size; the new generation makes its
    // thread discard it. Clearing m_ready and waking the encoder gets the wanted picture made
    // again.
    ++m_settings.generation;
    m_ready.clear();
    m_wake.wakeAll();
}

void SimLiveView::setMarkerBand(bool on)
{
    QMutexLocker l(&m_mutex);
    m_settings.markerBand = on;
    ++m_settings.generation;
    m_ready.clear();
    m_wake.wakeAll();
}

int SimLiveView::width() const
{
    QMutexLocker l(&m_mutex);
    return m_settings.width;
}

int SimLiveView::height() const
{
    QMutexLocker l(&m_mutex);
    return m_settings.height;
}

void SimLiveView::setOfferedFps(double fps)
{
    QMutexLocker l(&m_mutex);
    // Must run before m_fps changes, as it reads the number reached at the old rate. With picture
    // 4 reached, the next request at a new positive rate starts the clock and gets 5. Encoded
    // pictures stay valid, since the rate does not affect their content.
    m_offeredBase = currentNumber();
    m_fps = qMax(0.0, fps);
    m_clock.invalidate();
}

void SimLiveView::setFixture(Fixture fixture, int b, int g, int r)
{
    QMutexLocker l(&m_mutex);
    m_settings.fixture = fixture;
    m_settings.b = b;
    m_settings.g = g;
    m_settings.r = r;
    ++m_settings.generation;
    m_ready.clear();
    m_wake.wakeAll();
}

void SimLiveView::setMalformed(Malformed kind, int frames)
{
    QMutexLocker l(&m_mutex);
    m_malformed = kind;
    // Replaces what was left of an earlier call instead of adding to it; 0 or less cancels the
    // spoiling.
    m_malformedLeft = qMax(0, frames);
}

int SimLiveView::currentNumber()
{
    if (m_fps <= 0.0)
        return m_counter;
    if (!m_clock.isValid())
        return m_offeredBase;
    // With base 0 at 10 fps, 250 ms after the first request gives 0 + 1 + 2 = 3. The 1 makes the
    // first request bring a new picture at once.
    return m_offeredBase + 1 + int(std::floor(double(m_clock.nsecsElapsed()) / 1e9 * m_fps));
}

SimLiveView::Frame SimLiveView::takeFrame()
{
    QMutexLocker l(&m_mutex);
    startEncoder();
    Frame frame;
    if (m_fps <= 0.0) {
        frame.number = ++m_counter;
    } else {
        if (!m_clock.isValid())
            m_clock.start();
        frame.number = currentNumber();
    }
    ++m_served;
    if (m_requests.size() < MaxRecorded)
        m_requests.append(Request{m_requestClock.elapsed(), frame.number});
    if (frame.number != m_lastServed) {
        ++m_newServed;
        // Going from picture 3 to 7 skips 4, 5 and 6: 7 - 3 - 1 = 3. Before the first picture
        // m_lastServed is 0 and nothing counts as skipped.
        if (m_lastServed > 0 && frame.number > m_lastServed + 1)
            m_skipped += frame.number - m_lastServed - 1;
        m_lastServed = frame.number;
    }
    if (m_malformedLeft > 0) {
        --m_malformedLeft;
        frame.malformed = m_malformed;
    }
    const Settings settings = m_settings;
    auto it = m_ready.find(frame.number);
    if (it != m_ready.end()) {
        frame.jpeg = it.value();
    } else {
        ++m_late;
        // Encoding is slow, so the setters and the encoder thread may run meanwhile. If a setting
        // changed in that time, this request still gets its picture, but the picture is not kept
        // for later ones.
        l.unlock();
        frame.jpeg = encodeWith(settings, frame.number);
        l.relock();
        if (m_settings.generation == settings.generation)
            m_ready.insert(frame.number, frame.jpeg);
    }
    // Older pictures are not asked for again; the next one is made now.
    while (!m_ready.isEmpty() && m_ready.firstKey() < frame.number)
        m_ready.erase(m_ready.begin());
    m_wanted = frame.number + 1;
    m_wake.wakeAll();

    // Only this frame's copy is spoiled; m_ready keeps the good JPEG, which a later request for
    // the same number may get.
    switch (frame.malformed) {
    case Malformed::GarbageJpeg: {
        QByteArray junk(4000, '\0');
        // Seeded with the frame number, so the same frame has the same noise in every run.
        QRandomGenerator rng(quint32(frame.number));
        for (char& c : junk)
            c = char(rng.bounded(256));
        junk[0] = char(0xFF);
        junk[1] = char(0xD8);
        frame.jpeg = junk;
        break;
    }
    case Malformed::HalfJpeg:
        frame.jpeg = frame.jpeg.left(frame.jpeg.size() / 2);
        break;
    case Malformed::Overclaiming:
        frame.jpeg = overclaimingJpeg();
        break;
    // The remaining kinds leave the JPEG whole and reach the caller only through frame.malformed.
    default:
        break;
    }
    return frame;
}

QByteArray SimLiveView::overclaimingJpeg()
{
    // An 8 x 8 grey picture with optimised tables; the frame header (SOF0,
    // after the quantisation table) then says 14,000 x 14,000.
    QByteArray bytes = QByteArray::fromHex(
        "ffd8ffe000104a46494600010100000100010000ffdb0043001b12141714111b1716171e1c1b2028422b28252528513a3d3042"
        "605565645f555d5b6a7899816a7190735b5d85b586909ea3abadab6780bcc9baa6c799a8aba4ffc0000b080008000801011100"
        "ffc40014000100000000000000000000000000000000ffc40014100100000000000000000000000000000000ffda0008010100"
        "003f003fffd9");
    const int sof = bytes.indexOf(QByteArray::fromHex("ffc0"));
    // Behind the two marker bytes come a two-byte length and one byte of precision, so the height
    // is at 5 and the width at 7, high byte first: 14000 is 0x36 0xB0.
    for (int at : {sof + 5, sof + 7}) {
        bytes[at] = char(14000 >> 8);
        bytes[at + 1] = char(14000 & 0xFF);
    }
    return bytes;
}

int SimLiveView::framesServed() const
{
    QMutexLocker l(&m_mutex);
    return m_served;
}

int SimLiveView::newPicturesServed() const
{
    QMutexLocker l(&m_mutex);
    return m_newServed;
}

int SimLiveView::picturesSkipped() const
{
    QMutexLocker l(&m_mutex);
    return m_skipped;
}

int SimLiveView::framesOffered() const
{
    QMutexLocker l(&m_mutex);
    // The cast is harmless because currentNumber() changes no member; asking does not start the
    // clock either.
    return const_cast<SimLiveView*>(this)->currentNumber();
}

QVector<SimLiveView::Request> SimLiveView::requestsFrom(int from) const
{
    QMutexLocker l(&m_mutex);
    return from < m_requests.size() ? m_requests.mid(from) : QVector<Request>();
}

int SimLiveView::lateEncodes() const
{
    QMutexLocker l(&m_mutex);
    return m_late;
}

// Works on a copy of the settings outside the lock and touches neither m_ready nor the counters,
// so calling it does not disturb the served sequence.
QByteArray SimLiveView::encode(int number) const
{
    Settings s;
    {
        QMutexLocker l(&m_mutex);
        s = m_settings;
    }
    return encodeWith(s, number);
}

void SimLiveView::encoderLoop()
{
    QMutexLocker l(&m_mutex);
    while (!m_stop) {
        // Read afresh on each round, because takeFrame() moves it on. Only one picture is made
        // ahead: after 5 comes 6, and a request that jumps to 8 has to encode it itself.
        const int wanted = m_wanted;
        if (m_ready.contains(wanted)) {
            m_wake.wait(&m_mutex);
            continue;
        }
        const Settings settings = m_settings;
        l.unlock();
        const QByteArray jpeg = encodeWith(settings, wanted);
        l.relock();
        // Dropped if the settings changed or a request has already passed this number; the loop
        // then goes round again with the current values.
        if (settings.generation == m_settings.generation && wanted >= m_wanted)
            m_ready.insert(wanted, jpeg);
    }
}

// Depends on nothing but its arguments, which lets the encoder thread and a late request run it at
// the same time without the lock.
QByteArray SimLiveView::encodeWith(const Settings& s, int number)
{
    QImage img(s.width, s.height, QImage::Format_RGB888);
    const int level = brightness(number);
    switch (s.fixture) {
    case Fixture::Pattern: {
        img.fill(QColor(level, level, level));
        // Stripes that move with the frame number, above the patch.
        QPainter p(&img);
        const int stripe = qMax(4, s.width / 32);
        // At 640 wide a stripe is 20 pixels and the pattern repeats every 40, so the shift runs 0,
        // 8, 16, 24, 32 and starts over after five frames. Drawing begins one period left of the
        // picture to fill the left edge.
        const int shift = (number * 8) % (2 * stripe);
        const QColor light(qMin(255, level + 50), qMin(255, level + 40), qMin(255, level + 30));
        for (int x = -2 * stripe + shift; x < s.width; x += 2 * stripe)
            p.fillRect(x, s.height / 3, stripe, s.height / 3, light);
        p.end();
        break;
    }
    case Fixture::Gray:
        img.fill(QColor(s.b, s.b, s.b));
        break;
    case Fixture::Colour:
        img.fill(QColor(s.r, s.g, s.b));
        break;
    case Fixture::Edge: {
        img.fill(QColor(40, 40, 40));
        QPainter p(&img);
        p.fillRect(s.width / 2, 0, s.width - s.width / 2, s.height, QColor(200, 200, 200));
        break;
    }
    case Fixture::Checkerboard: {
        const int side = qMax(2, s.width / 16);
        for (int y = 0; y < s.height; ++y) {
            // Fetched per row, since QImage may pad rows to a multiple of four bytes.
            uchar* line = img.scanLine(y);
            for (int x = 0; x < s.width; ++x) {
                const uchar v = ((x / side + y / side) % 2) ? 220 : 30;
                line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = v;
            }
        }
        break;
    }
    }
    if (s.fixture == Fixture::Pattern) {
        QPainter p(&img);
        int x, y, w, h;
        patchRect(s.width, s.height, &x, &y, &w, &h);
        p.fillRect(x, y, w, h, QColor(level, level, level));
    }
    // The number: a white marker, then 16 bits.
    {
        // The braces end this painter before the band's painter starts: an image takes only one
        // active painter at a time. Only the low 16 bits are drawn, so picture 65537 reads back as
        // 1.
        QPainter p(&img);
        const int side = blockSide(s.width);
        p.fillRect(side, side, side, side, Qt::white);
        for (int b = 0; b < 16; ++b)
            p.fillRect(side * (2 + b), side, side, side, ((number >> b) & 1) ? Qt::white : Qt::black);
    }
    // At 640 wide the band covers rows 0 to 7 and the blocks begin at row 16, so the number stays
    // readable.
    if (s.markerBand)
        QPainter(&img).fillRect(0, 0, s.width, markerBandHeight(s.width), QColor::fromRgb(markerColour()));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 90);
    return out;
}

} // namespace lqsim
