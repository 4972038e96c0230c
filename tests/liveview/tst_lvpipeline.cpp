// The live-view pipeline of the vendor-independent camera with a scripted
// driver: the frame job's steps on small BGR fixtures (magnifier, cross hair,
// crop frames, masks, grids, level bar, picture-in-picture, flips, ghost
// images), what is dropped and what is published, and the fetch on real
// threads (queue bound, publishing order, off and on, deletion while a frame
// is being decoded, thousands of frames without a job left behind).

#include "camerarun.h"
#include "globalpoolhold.h"
#include "lqtest.h"
#include "peakmemory.h"
#include "textlog.h"

#include "../image/claimfixtures.h"

#include "device/dslrbuffer.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicesettings.h"
#include "device/lvdata.h"
#include "core/dslrsettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstring>
#include <functional>

// ScriptedCamera takes the place of a vendor's driver: it supplies the raw frames and the
// decoding, and the queue, drawing and publishing between them are those of DslrDeviceBase. The
// tests enter at four depths: the static drawing functions, one job through processLvImage,
// queueLvFrame followed by processLvFrame on the test's own thread, and the fetch on real threads.
// A frame's number travels from its payload into the colour of the decoded picture, so a published
// picture tells which fetch it came from. Fixtures are BGR and published frames RGB. lvStats and
// LvData::aliveCount show where each job ended.
Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(cv::Vec3b)

namespace {

using Decoder = std::function<void(LvData*, cv::Mat&, cv::Mat&, cv::Mat&, bool&)>;

// A frame whose payload is its tick number.
// Picture number `n` in a container whose header carries `transaction` as
// its id, as a camera answers each request.
DslrBuffer* numberedFrame(int n, quint32 transaction = 0)
{
    // The id sits at byte 8 and the number at byte 12, which makes 16 bytes in all. Two fetches of
    // one picture thus differ in the header and agree in what follows it. The caller gets a raw
    // pointer and has to pass it on to a job or the queue, or delete it.
    QByteArray bytes(16, '\0');
    std::memcpy(bytes.data() + 8, &transaction, sizeof transaction);
    std::memcpy(bytes.data() + 12, &n, sizeof n);
    return new DslrBuffer(bytes);
}

int frameNumber(const LvData* job)
{
    // 0 stands for a missing or short frame. It cannot be mistaken for a picture, as the numbering
    // in these tests starts at 1.
    int n = 0;
    if (job->frame && job->frame->size() >= 16)
        std::memcpy(&n, job->frame->constData() + 12, sizeof n);
    return n;
}

// The published picture's tick number: BGR (n, n >> 8, n >> 16) became RGB.
int publishedNumber(const cv::Mat& rgb)
{
    if (rgb.empty() || rgb.type() != CV_8UC3)
        return -1;
    const cv::Vec3b p = rgb.at<cv::Vec3b>(0, 0);
    // The exchange of red and blue moves the lowest byte to index 2. Number 300 is decoded to BGR
    // (44, 1, 0), published as (0, 1, 44) and read back as 44 + 256.
    return p[2] | (p[1] << 8) | (p[0] << 16);
}

// A driver whose frames and decoder the test writes: by default every fetch
// tick gives a numbered frame and the decoder, after `decodeDelayMs`, a
// small picture that carries the number.
class ScriptedCamera : public DslrDeviceBase
{
    Q_OBJECT
public:
    ScriptedCamera()
        : DslrDeviceBase(nullptr)
    {
    }
    // The decoder reads this object's members: the live-view loop ends
    // before they go.
    ~ScriptedCamera() override { stopLiveviewFetchNow(); }

    Decoder decoder; // set before live view starts
    // Passes on the base class's overlay store to the tests. The temporary matrix just tells it
    // the size and type wanted.
    cv::Mat keptOverlay(cv::Size size, int type) { return blackLvOverlay(cv::Mat(size, type)); }
    // The counters and the delay are atomic because the fetch and decoding threads use them while
    // the test's thread reads or sets them.
    std::atomic<int> decodeDelayMs{0};
    std::atomic<int> ticks{0};
    std::atomic<int> decodes{0};

protected:
    bool initializeDevice() override { return true; }
    // Reports the wanted state back at once, like a camera that obeys without delay.
    void changeLiveviewModeImpl(bool on) override { setIsLiveviewStarted(on); }

    // Counts before it numbers, so the first frame is 1, and ticks is the number of the newest
    // frame fetched.
    DslrBuffer* fetchLvFrame() override { return numberedFrame(++ticks); }

    void decodeLvFrame(LvData* job, cv::Mat& image, cv::Mat& overlay, cv::Mat& picture, bool& noGhost) override
    {
        // Counted before the delay, so a test that sees the count rise knows that a decode has
        // begun, not that it has ended.
        ++decodes;
        // A decoder set by a test replaces both the delay and the numbered picture.
        if (decoder) {
            decoder(job, image, overlay, picture, noGhost);
            return;
        }
        if (decodeDelayMs > 0)
            QThread::msleep(ulong(decodeDelayMs.load()));
        const int n = frameNumber(job);
        // The number is spread over three colour bytes, which leaves room for 24 bits.
        image = cv::Mat(6, 8, CV_8UC3, cv::Scalar(n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF));
    }
};

// A job for a frame the decoder ignores, with the on-screen display on.
std::unique_ptr<LvData> osdJob()
{
    auto job = std::make_unique<LvData>();
    job->frame = new DslrBuffer(QByteArray(20, '\0'));
    job->showLvOsd = true;
    return job;
}

// Runs one job on a camera whose decoder returns copies of the three
// pictures; the published frame, or empty when none was published.
cv::Mat runJob(ScriptedCamera& camera, LvData* job, const cv::Mat& image, const cv::Mat& overlay = cv::Mat(),
               const cv::Mat& picture = cv::Mat())
{
    // The lambda holds references to the fixtures and clones them at each call. The pipeline draws
    // on what it is given, so without the clones the cross or masks would end up in the test's own
    // picture and in the expectation built from it.
    camera.decoder = [image, overlay, picture](LvData*, cv::Mat& i, cv::Mat& o, cv::Mat& p, bool&) {
        i = image.clone();
        o = overlay.clone();
        p = picture.clone();
    };
    camera.processLvImage(job);
    // The camera keeps its last frame when a job is dropped. Returning an empty picture for an
    // unpublished job keeps an older frame from being taken for this job's result.
    return job->published ? camera.lvFrame() : cv::Mat();
}

cv::Mat rgb(const cv::Mat& bgr)
{
    cv::Mat out;
    cv::cvtColor(bgr, out, cv::COLOR_BGR2RGB);
    return out;
}

// Every pixel a different colour, so a moved pixel shows.
cv::Mat coordinates(int rows, int cols)
{
    cv::Mat image(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        // Blue holds x and green holds y. Colours are unique for up to 256 columns and rows;
        // further on the pattern repeats, as 7 * 256 leaves the third byte unchanged.
        for (int x = 0; x < cols; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y), uchar((x * 7 + y * 13) & 0xFF));
    }
    return image;
}

// Takes x first, like the coordinates in the tests, whereas cv::Mat::at wants the row first.
cv::Vec3b at(const cv::Mat& image, int x, int y)
{
    return image.at<cv::Vec3b>(y, x);
}

double diff(const cv::Mat& a, const cv::Mat& b)
{
    // The comparison of size and type comes first because cv::norm raises an error when they
    // differ. -1.0 matches no expectation used here.
    if (a.size() != b.size() || a.type() != b.type())
        return -1.0;
    return cv::norm(a, b, cv::NORM_INF);
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field of statm is the number of resident pages, counted here as 4096 bytes each,
    // so 1000 pages give 4,096,000. Where the file cannot be read the result is 0, and a growth
    // worked out from two such values is 0 as well.
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4096 : 0;
}

} // namespace

class TestLvPipeline : public QObject
{
    Q_OBJECT
private:
    // Holds the ghost pictures of all tests and is removed together with the test object. The
    // files have different names, so the tests do not overwrite one another's.
    QTemporaryDir m_dir;

    QString writeGhost(const QString& name, const cv::Mat& image)
    {
        const QString path = m_dir.filePath(name);
        // PNG stores pixels without loss, so the blended colours can be worked out exactly from
        // the picture handed in.
        cv::imwrite(path.toLocal8Bit().constData(), image);
        return path;
    }

    bool loadGhost(ScriptedCamera& camera, const QString& path)
    {
        // The file is read in the background and the call returns before that. Waiting for the
        // flag makes sure that the next job finds the ghost ready.
        camera.enableLvGhostFile(path);
        return lqtest::waitFor([&] { return camera.isLvGhostEnabled(); }, lqtest::scaled(10000),
                               QStringLiteral("the ghost image to load"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The settings are one object for the whole program, so this is done once, before the
        // first camera is made.
        DslrSettings::instance()->setLiveViewAutoStart(false);
    }

    // ---- The frame job, step by step ----

    void centreMagnifier_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QRect>("source");
        QTest::addColumn<QRect>("target");
        // On 640 x 480 a tenth is 64 x 48, which is centred at (640 - 64) / 2 = 288 and (480 - 48)
        // / 2 = 216. Twice the size is 128 x 96, centred at 256 and 192.
        QTest::newRow("1: tenth, twice") << 1 << QRect(288, 216, 64, 48) << QRect(256, 192, 128, 96);
        QTest::newRow("2: fifth, twice") << 2 << QRect(256, 192, 128, 96) << QRect(192, 144, 256, 192);
        QTest::newRow("3: tenth, three times") << 3 << QRect(288, 216, 64, 48) << QRect(224, 168, 192, 144);
        QTest::newRow("4: fifth, three times") << 4 << QRect(256, 192, 128, 96) << QRect(128, 96, 384, 288);
    }
    void centreMagnifier()
    {
        QFETCH(int, mode);
        QFETCH(QRect, source);
        QFETCH(QRect, target);
        ScriptedCamera camera;
        const cv::Mat image = coordinates(480, 640);
        auto job = osdJob();
        job->lvCenterZoomMode = mode;
        const cv::Mat out = runJob(camera, job.get(), image);
        cv::Mat expected = image.clone();
        cv::Mat enlarged;
        // The enlargement is taken from the untouched picture and laid over a copy. It must use
        // the same cubic interpolation as the pipeline, because the comparison allows no
        // difference.
        cv::resize(image(cv::Rect(source.x(), source.y(), source.width(), source.height())), enlarged,
                   cv::Size(target.width(), target.height()), 0, 0, cv::INTER_CUBIC);
        enlarged.copyTo(expected(cv::Rect(target.x(), target.y(), target.width(), target.height())));
        QCOMPARE(diff(out, rgb(expected)), 0.0);
        // Ensures that the magnifier did something visible, so that the equality above is not one
        // of two unchanged pictures.
        QVERIFY(diff(out, rgb(image)) > 0.0);
    }

    void crossHair()
    {
        // Mode 6 on 1000 columns: the double cross (mode 2) with half-length
        // 500 and offset 2.
        ScriptedCamera camera;
        auto job = osdJob();
        job->lvCrossMode = 6;
        const cv::Mat out = runJob(camera, job.get(), cv::Mat::zeros(600, 1000, CV_8UC3));
        // The job itself is rewritten: the long form 6 becomes 2 with a greater length, so code
        // that reads the mode after the pass sees 2.
        QCOMPARE(job->lvCrossMode, 2);
        const cv::Vec3b red(255, 0, 0); // RGB
        // The lines lie 2 pixels to each side of the centre (500, 300), on rows 298 and 302 and
        // columns 498 and 502. A half-length of 500 covers the full width, and the columns are cut
        // off at the top and bottom.
        QCOMPARE(at(out, 0, 298), red);
        QCOMPARE(at(out, 999, 302), red);
        QCOMPARE(at(out, 498, 0), red);
        QCOMPARE(at(out, 502, 599), red);
        // The centre and the strip between the two lines stay free, which tells the double cross
        // from a thick single one.
        QCOMPARE(at(out, 500, 300), cv::Vec3b(0, 0, 0));
        QCOMPARE(at(out, 0, 300), cv::Vec3b(0, 0, 0));
        QCOMPARE(at(out, 10, 10), cv::Vec3b(0, 0, 0));
    }

    void crossHairModes_data()
    {
        // Two arms of 14 pixels and the centre make 2 * 14 + 1 = 29 pixels a line. The centre
        // belongs to both lines and is taken off once, which leaves 57.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("osd");
        QTest::addColumn<int>("redPixels");
        // 200 x 100: half-length 14 (0.07) or 100 (0.5).
        QTest::newRow("1: single cross") << 1 << true << 29 + 29 - 1;
        QTest::newRow("off") << 0 << true << 0;
        QTest::newRow("display off") << 1 << false << 0;
        // Arms of 100 pixels span all 200 columns and would leave the 100 rows, so the count is
        // the full width plus the full height, less the shared centre.
        QTest::newRow("5: single, long") << 5 << true << 200 + 100 - 1;
    }
    void crossHairModes()
    {
        QFETCH(int, mode);
        QFETCH(bool, osd);
        QFETCH(int, redPixels);
        ScriptedCamera camera;
        auto job = osdJob();
        job->lvCrossMode = mode;
        job->showLvOsd = osd;
        const cv::Mat out = runJob(camera, job.get(), cv::Mat::zeros(100, 200, CV_8UC3));
        cv::Mat red;
        // Only pure red is counted. A blended or thicker line would change the number.
        cv::inRange(out, cv::Scalar(255, 0, 0), cv::Scalar(255, 0, 0), red);
        QCOMPARE(cv::countNonZero(red), redPixels);
    }

    void cropFrames_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("red");
        QTest::addColumn<bool>("blue");
        QTest::newRow("off") << 0 << false << false;
        QTest::newRow("1/1.2") << 1 << true << false;
        QTest::newRow("both") << 2 << true << true;
    }
    void cropFrames()
    {
        QFETCH(int, mode);
        QFETCH(bool, red);
        QFETCH(bool, blue);
        // drawLvOverlays is static and draws straight onto a BGR picture, so neither a camera nor
        // a published frame is needed here.
        cv::Mat image = cv::Mat::zeros(400, 600, CV_8UC3);
        LvData job;
        job.lvCropingMode = mode;
        DslrDeviceBase::drawLvOverlays(image, 600, 400, &job);
        // Left edges: 1/1.2 at x = 50, 1/1.5 at x = 100 (BGR).
        const cv::Vec3b left12 = at(image, 50, 200);
        const cv::Vec3b left15 = at(image, 100, 200);
        // The 1/1.2 frame is 600 / 1.2 = 500 wide, leaving 50 on each side; the 1/1.5 frame is 400
        // wide, leaving 100. The main channel has to be strong and the opposite one zero, with no
        // exact shade asked for.
        QCOMPARE(left12[2] > 200 && left12[0] == 0, red);
        QCOMPARE(left15[0] > 200 && left15[2] == 0, blue);
        // Top edge of the 1/1.2 frame at y = 33.
        QCOMPARE(at(image, 300, 33)[2] > 200, red);
        // A point inside both frames shows that they are drawn as outlines and not filled.
        QCOMPARE(at(image, 300, 200), cv::Vec3b(0, 0, 0));
    }

    void aspectRatioBands_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QPoint>("masked");
        QTest::addColumn<QPoint>("masked2");
        QTest::addColumn<QPoint>("clear");
        // 3:2 frame. 16:9 leaves 31 rows above and below; 1:1 leaves 100
        // columns left and right (their anti-aliased edges are not checked).
        QTest::newRow("16:9") << 16.0 / 9.0 << QPoint(300, 15) << QPoint(300, 384) << QPoint(300, 33);
        QTest::newRow("1:1") << 1.0 << QPoint(50, 200) << QPoint(550, 200) << QPoint(102, 200);
        // The frame has this ratio already, so nothing is masked. The point (-1, -1) tells the
        // test to skip the mask checks.
        QTest::newRow("3:2 needs none") << 1.5 << QPoint(-1, -1) << QPoint(-1, -1) << QPoint(0, 0);
    }
    void aspectRatioBands()
    {
        QFETCH(double, ratio);
        QFETCH(QPoint, masked);
        QFETCH(QPoint, masked2);
        QFETCH(QPoint, clear);
        cv::Mat image = cv::Mat::zeros(400, 600, CV_8UC3);
        LvData job;
        job.lvArDisplayValue = ratio;
        // Grid lines are switched off explicitly, since one through the middle would cover the
        // point (300, 200) checked at the end.
        job.lvGridDisplayMode = 0;
        DslrDeviceBase::drawLvOverlays(image, 600, 400, &job);
        const cv::Vec3b mask(30, 60, 30);
        if (masked.x() >= 0) {
            QCOMPARE(at(image, masked.x(), masked.y()), mask);
            QCOMPARE(at(image, masked2.x(), masked2.y()), mask);
        }
        QCOMPARE(at(image, clear.x(), clear.y()), cv::Vec3b(0, 0, 0));
        QCOMPARE(at(image, 300, 200), cv::Vec3b(0, 0, 0));
    }

    void grids_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QList<int>>("xs");
        QTest::addColumn<QList<int>>("ys");
        // 400 / 3 = 133.3 and 800 / 3 = 266.7 are cut down to 133 and 266, not rounded. The ratio
        // 0.0 in these rows means that there are no masks.
        QTest::newRow("3:3") << 1 << 0.0 << QList<int>{200, 400} << QList<int>{133, 266};
        QTest::newRow("2:2") << 2 << 0.0 << QList<int>{300} << QList<int>{200};
        QTest::newRow("4:4") << 3 << 0.0 << QList<int>{150, 300, 450} << QList<int>{100, 200, 300};
        // The two lines in each direction mirror one another: 229 + 371 = 600 and 152 + 248 = 400.
        QTest::newRow("golden") << 4 << 0.0 << QList<int>{229, 371} << QList<int>{152, 248};
        // Inside 1:1 masks (100 columns each side): 3:3 of the 400 between.
        QTest::newRow("3:3 in masks") << 1 << 1.0 << QList<int>{233, 366} << QList<int>{133, 266};
        QTest::newRow("off") << 0 << 0.0 << QList<int>{} << QList<int>{};
    }
    void grids()
    {
        QFETCH(int, mode);
        QFETCH(double, ratio);
        QFETCH(QList<int>, xs);
        QFETCH(QList<int>, ys);
        cv::Mat image = cv::Mat::zeros(400, 600, CV_8UC3);
        LvData job;
        job.lvGridDisplayMode = mode;
        job.lvArDisplayValue = ratio;
        DslrDeviceBase::drawLvOverlays(image, 600, 400, &job);
        const cv::Vec3b grid(144, 238, 144);
        // Vertical lines are sampled on row 17 and horizontal ones on column 117. No horizontal
        // line lies on that row and no vertical one on that column, so each check meets the line
        // it is meant for.
        for (int x : xs)
            QCOMPARE(at(image, x, 17), grid);
        for (int y : ys)
            QCOMPARE(at(image, 117, y), grid);
        cv::Mat lines;
        cv::inRange(image, cv::Scalar(144, 238, 144), cv::Scalar(144, 238, 144), lines);
        QCOMPARE(cv::countNonZero(lines) > 0, mode != 0);
        // This point is crossed by no line in any of the rows, and with the 1:1 masks it still
        // lies inside the visible part.
        QCOMPARE(at(image, 117, 17), cv::Vec3b(0, 0, 0));
    }

    void levelBar_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("filledTo");
        // Bar at (10, 10), 100 x 20, range 100: filled from x 12 to
        // 10 + value * 96 / 100. At 0 that runs back to 10: a stub.
        QTest::newRow("0") << 0 << 12;
        // 10 + 50 * 96 / 100 = 58 is the last filled column. The range of 96 is the width of 100
        // less 2 pixels on each side for the outline.
        QTest::newRow("50") << 50 << 58;
        QTest::newRow("100") << 100 << 106;
    }
    void levelBar()
    {
        QFETCH(int, value);
        QFETCH(int, filledTo);
        cv::Mat image = cv::Mat::zeros(50, 200, CV_8UC3);
        // The last three arguments are the value, the marker and the range. For the values 50 and
        // 100 the marker's column 36 lies inside the filled part, so its red shows that the marker
        // is drawn after the filling.
        DslrDeviceBase::drawLvLevelBar(image, 10, 10, 100, 20, value, 25, 100);
        const cv::Vec3b green(0, 255, 0);
        QCOMPARE(at(image, 12, 20), green);
        QCOMPARE(at(image, filledTo, 20), green);
        QCOMPARE(at(image, filledTo + 1, 20), cv::Vec3b(0, 0, 0));
        // Marker 25: x = 12 + 24 = 36, red.
        QVERIFY(at(image, 36, 20)[2] > 200);
        // No range: the outline only, no division by zero.
        cv::Mat bare = cv::Mat::zeros(50, 200, CV_8UC3);
        // With a range of 0 neither filling nor marker may appear; both sampled points would be
        // coloured otherwise.
        DslrDeviceBase::drawLvLevelBar(bare, 10, 10, 100, 20, value, 25, 0);
        QCOMPARE(at(bare, 14, 20), cv::Vec3b(0, 0, 0));
        QCOMPARE(at(bare, 36, 20), cv::Vec3b(0, 0, 0));
    }

    void pictureInPicture_data()
    {
        QTest::addColumn<int>("pictureRows");
        QTest::addColumn<int>("height");
        // The height is a share of the frame's 600 rows: 0.4 gives 240 and 0.8 gives 480. The step
        // lies between 336 and 337 rows of the picture, so the two rows of this table pin it from
        // both sides.
        QTest::newRow("336 rows: 0.4") << 336 << 240;
        QTest::newRow("337 rows: 0.8") << 337 << 480;
    }
    void pictureInPicture()
    {
        QFETCH(int, pictureRows);
        QFETCH(int, height);
        ScriptedCamera camera;
        auto job = osdJob();
        const cv::Mat picture(pictureRows, 276, CV_8UC3, cv::Scalar(255, 255, 255));
        const cv::Mat out = runJob(camera, job.get(), cv::Mat::zeros(600, 800, CV_8UC3), cv::Mat(), picture);
        // 200 wide, `height` high, 5 from the right and bottom edges;
        // 0.9 x 255 rounds to 230.
        const int top = 600 - height - 5;
        // For a height of 240 the top row is 600 - 240 - 5 = 355. The columns run from 800 - 200 -
        // 5 = 595 to 794. The first two checks are opposite corners inside the picture, and the
        // next four are neighbours just outside it.
        QCOMPARE(at(out, 595, top), cv::Vec3b(230, 230, 230));
        QCOMPARE(at(out, 794, 594), cv::Vec3b(230, 230, 230));
        QCOMPARE(at(out, 595, top - 1), cv::Vec3b(0, 0, 0));
        QCOMPARE(at(out, 594, top), cv::Vec3b(0, 0, 0));
        QCOMPARE(at(out, 795, 594), cv::Vec3b(0, 0, 0));
        QCOMPARE(at(out, 595, 595), cv::Vec3b(0, 0, 0));
        // Without the on-screen display the picture is left out.
        auto plain = osdJob();
        plain->showLvOsd = false;
        ScriptedCamera other;
        const cv::Mat hidden = runJob(other, plain.get(), cv::Mat::zeros(600, 800, CV_8UC3), cv::Mat(), picture);
        // The frame was black, so a single non-zero byte would mean that part of the picture was
        // drawn.
        QCOMPARE(cv::countNonZero(hidden.reshape(1)), 0);
    }

    void driverOverlayIsHalfAdded()
    {
        ScriptedCamera camera;
        cv::Mat image(60, 80, CV_8UC3);
        cv::randu(image, 0, 256);
        cv::Mat overlay = cv::Mat::zeros(60, 80, CV_8UC3);
        // This is a view, not a copy, so the noise written to it lands in the overlay. The rest of
        // the overlay stays black and must leave the picture unchanged.
        cv::Mat drawn(overlay, cv::Rect(10, 10, 30, 20));
        cv::randu(drawn, 0, 256);
        // A lone pixel far from the drawing, with the halves 127.5 and 0.5. It would be lost if a
        // block were passed over after a look at only some of its bytes.
        overlay.at<cv::Vec3b>(50, 70) = cv::Vec3b(255, 1, 0);
        auto job = osdJob();
        const cv::Mat out = runJob(camera, job.get(), image, overlay);
        cv::Mat expected;
        cv::addWeighted(overlay, 0.5, image, 1.0, 0.0, expected);
        QCOMPARE(diff(out, rgb(expected)), 0.0);
        // The display switched off leaves the overlay out.
        ScriptedCamera other;
        auto plain = osdJob();
        plain->showLvOsd = false;
        QCOMPARE(diff(runJob(other, plain.get(), image, overlay), rgb(image)), 0.0);
    }

    // The weighted sum worked out in blocks of 16 bytes (looked at four at a
    // time where the row is long enough), with a row whose
    // length is no multiple of 16, bright pixels that saturate, odd overlay
    // values whose halves round to even, and blocks left black in between.
    void driverOverlayRoundsAndSaturatesAsTheLibrary_data()
    {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("floor");
        // A pixel has three bytes, so 61 columns make 183 bytes: 11 blocks of 16 and 7 left over.
        // 16 columns make 3 whole blocks, 5 columns stay below one block, and 70 leave 2 bytes.
        QTest::newRow("61 wide, dark") << 61 << 0;
        QTest::newRow("61 wide, bright") << 61 << 200;
        QTest::newRow("16 wide, bright") << 16 << 240;
        QTest::newRow("5 wide") << 5 << 100;
        QTest::newRow("70 wide, bright") << 70 << 220;
    }
    void driverOverlayRoundsAndSaturatesAsTheLibrary()
    {
        QFETCH(int, cols);
        QFETCH(int, floor);
        cv::Mat image(40, cols, CV_8UC3);
        // The floor is the lowest value in the picture. From 240 upwards even a small overlay goes
        // past 255, so many bytes have to be clamped.
        cv::randu(image, floor, 256);
        cv::Mat overlay(40, cols, CV_8UC3);
        cv::randu(overlay, 0, 256);
        overlay.rowRange(10, 20).setTo(cv::Scalar(0, 0, 0));
        auto job = osdJob();
        ScriptedCamera camera;
        const cv::Mat out = runJob(camera, job.get(), image, overlay);
        cv::Mat expected;
        // The sum is rounded, not the half: over a byte of 100 an overlay of 1 gives 100.5 and
        // becomes 100, while an overlay of 3 gives 101.5 and becomes 102.
        cv::addWeighted(overlay, 0.5, image, 1.0, 0.0, expected);
        QCOMPARE(diff(out, rgb(expected)), 0.0);
    }

    // The decoders' overlay is kept from frame to frame: whatever the frame
    // before did with it (blended in, left out with the display off, dropped
    // by an error after drawing, not fitting the picture), the next frame
    // shows only its own drawing.
    void keptOverlayCarriesNothingToTheNextFrame_data()
    {
        QTest::addColumn<int>("first");
        QTest::newRow("blended in") << 0;
        QTest::newRow("display off") << 1;
        QTest::newRow("dropped after drawing") << 2;
        QTest::newRow("picture of another size") << 3;
    }
    void keptOverlayCarriesNothingToTheNextFrame()
    {
        QFETCH(int, first);
        ScriptedCamera camera;
        cv::Mat image(60, 80, CV_8UC3);
        cv::randu(image, 0, 200);
        // The two drawings do not touch: the first ends at column 34 and row 24, the second begins
        // at column 40 and row 30. Anything left from the first would show beside the second.
        const cv::Rect firstDrawing(5, 5, 30, 20);
        const cv::Rect secondDrawing(40, 30, 20, 20);
        camera.decoder = [&](LvData*, cv::Mat& i, cv::Mat& o, cv::Mat&, bool&) {
            const cv::Size size = first == 3 ? cv::Size(40, 30) : image.size();
            o = camera.keptOverlay(size, image.type());
            // Clipping to the overlay's size keeps the view valid for the smaller overlay too; a
            // view that reaches outside a matrix raises an error.
            o(firstDrawing & cv::Rect(cv::Point(0, 0), size)).setTo(cv::Scalar(200, 100, 50));
            // Raised after the drawing and before a picture is returned, so the overlay is left
            // dirty and never reaches the blending step.
            if (first == 2)
                cv::error(cv::Error::StsBadArg, "scripted decoder failure", "decode", __FILE__, __LINE__);
            i = image.clone();
        };
        if (first == 2)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("live-view frame dropped"));
        auto job = osdJob();
        // Row 1 switches the display off. The overlay is then drawn but not used, and it still has
        // to be black for the next job.
        job->showLvOsd = first != 1;
        camera.processLvImage(job.get());

        camera.decoder = [&](LvData*, cv::Mat& i, cv::Mat& o, cv::Mat&, bool&) {
            o = camera.keptOverlay(image.size(), image.type());
            o(secondDrawing).setTo(cv::Scalar(10, 20, 30));
            i = image.clone();
        };
        auto next = osdJob();
        camera.processLvImage(next.get());
        QVERIFY(next->published);
        // The expectation starts from a new black overlay holding the second drawing alone.
        cv::Mat overlay = cv::Mat::zeros(image.size(), image.type());
        overlay(secondDrawing).setTo(cv::Scalar(10, 20, 30));
        cv::Mat expected;
        cv::addWeighted(overlay, 0.5, image, 1.0, 0.0, expected);
        QCOMPARE(diff(camera.lvFrame(), rgb(expected)), 0.0);
    }

    // An overlay still held (by a job of another thread) is not handed out
    // again: the next one is another buffer, black.
    void keptOverlayInUseIsNotSharedOut()
    {
        ScriptedCamera camera;
        // This reference stands for a job still at work. The store has to notice it, or two jobs
        // would draw on the same pixels.
        cv::Mat held = camera.keptOverlay(cv::Size(16, 8), CV_8UC3);
        held.setTo(cv::Scalar(9, 9, 9));
        const cv::Mat other = camera.keptOverlay(cv::Size(16, 8), CV_8UC3);
        QVERIFY(other.data != held.data);
        QCOMPARE(cv::countNonZero(other.reshape(1)), 0);
        // Drops the test's reference while the buffer still holds the value 9, so a store that
        // takes it back must clear it or hand out another.
        held.release();
        // Once let go, drawn on and never blended in, it comes back black.
        const cv::Mat again = camera.keptOverlay(cv::Size(16, 8), CV_8UC3);
        QCOMPARE(cv::countNonZero(again.reshape(1)), 0);
    }

    void flips_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("code");
        // 99 is a marker for no flip, chosen outside the codes 0, 1 and -1 that cv::flip is given
        // here. Mode 4 is the first one past the known modes and must leave the frame alone.
        QTest::newRow("0: none") << 0 << 99;
        QTest::newRow("1: about the horizontal axis") << 1 << 0;
        QTest::newRow("2: about the vertical axis") << 2 << 1;
        QTest::newRow("3: both") << 3 << -1;
        QTest::newRow("4: none") << 4 << 99;
    }
    void flips()
    {
        QFETCH(int, mode);
        QFETCH(int, code);
        ScriptedCamera camera;
        // With 40 columns and 30 rows the colours are unique, so one misplaced pixel is enough to
        // fail the comparison.
        const cv::Mat image = coordinates(30, 40);
        auto job = osdJob();
        job->lvFlipMode = mode;
        const cv::Mat out = runJob(camera, job.get(), image);
        cv::Mat expected = image.clone();
        if (code != 99)
            cv::flip(image, expected, code);
        QCOMPARE(diff(out, rgb(expected)), 0.0);
    }

    void filterRunsBeforeTheOverlays()
    {
        ScriptedCamera camera;
        auto job = osdJob();
        job->lvFilterMode = 2; // invert
        job->lvCrossMode = 1;
        // BGR (10, 20, 30) inverts to (245, 235, 225), which is published in the order 225, 235,
        // 245. A filter run after the drawing would have turned the red cross cyan.
        const cv::Mat out = runJob(camera, job.get(), cv::Mat(100, 200, CV_8UC3, cv::Scalar(10, 20, 30)));
        // The picture is inverted, the red cross is not.
        QCOMPARE(at(out, 5, 5), cv::Vec3b(225, 235, 245));
        QCOMPARE(at(out, 100, 50), cv::Vec3b(255, 0, 0));
    }

    void ghostImages_data()
    {
        QTest::addColumn<cv::Mat>("ghost");
        QTest::addColumn<int>("frameRows");
        QTest::addColumn<cv::Vec3b>("result"); // RGB
        // Frame BGR (100, 100, 100); result = 0.4 ghost + 0.6 frame.
        QTest::newRow("same size") << cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 200)) << 48
                                   << cv::Vec3b(140, 60, 60);
        QTest::newRow("resized") << cv::Mat(24, 32, CV_8UC3, cv::Scalar(0, 0, 200)) << 48 << cv::Vec3b(140, 60, 60);
        QTest::newRow("grayscale") << cv::Mat(48, 64, CV_8UC1, cv::Scalar(200)) << 48 << cv::Vec3b(140, 140, 140);
        // A fourth channel must be dropped before the blending, since both pictures need the same
        // number of channels.
        QTest::newRow("with alpha") << cv::Mat(48, 64, CV_8UC4, cv::Scalar(0, 0, 200, 255)) << 48
                                    << cv::Vec3b(140, 60, 60);
    }
    void ghostImages()
    {
        QFETCH(cv::Mat, ghost);
        QFETCH(int, frameRows);
        QFETCH(cv::Vec3b, result);
        ScriptedCamera camera;
        QVERIFY(loadGhost(camera, writeGhost(QString("ghost-%1.png").arg(QTest::currentDataTag()), ghost)));
        const cv::Mat frame(frameRows, 64, CV_8UC3, cv::Scalar(100, 100, 100));
        auto job = osdJob();
        cv::Mat out = runJob(camera, job.get(), frame);
        QCOMPARE(at(out, 10, 10), result);
        // The last pixel of the last row is checked as well, so a ghost that was not stretched
        // over the whole frame is noticed.
        QCOMPARE(at(out, 63, frameRows - 1), result);
        // A frame of another size resizes the ghost again, keeping its
        // colours; a second frame of the same size blends the same.
        for (const cv::Size size : {cv::Size(16, 12), cv::Size(16, 12), cv::Size(64, 48)}) {
            auto next = osdJob();
            out = runJob(camera, next.get(), cv::Mat(size, CV_8UC3, cv::Scalar(100, 100, 100)));
            QCOMPARE(out.size(), size);
            QCOMPARE(at(out, 3, 3), result);
        }
        // The driver's noGhost, the display off and the ghost switch each
        // leave the frame as it was.
        camera.decoder = [](LvData*, cv::Mat& i, cv::Mat&, cv::Mat&, bool& noGhost) {
            i = cv::Mat(48, 64, CV_8UC3, cv::Scalar(100, 100, 100));
            noGhost = true;
        };
        auto skipped = osdJob();
        camera.processLvImage(skipped.get());
        QCOMPARE(at(camera.lvFrame(), 3, 3), cv::Vec3b(100, 100, 100));
        auto dark = osdJob();
        dark->showLvOsd = false;
        QCOMPARE(at(runJob(camera, dark.get(), frame), 3, 3), cv::Vec3b(100, 100, 100));
        // From here the switch alone keeps the ghost out; the job has its display on and the
        // decoder does not set noGhost.
        camera.disableLvGhost();
        QVERIFY(!camera.isLvGhostEnabled());
        auto off = osdJob();
        QCOMPARE(at(runJob(camera, off.get(), frame), 3, 3), cv::Vec3b(100, 100, 100));
    }

    void unreadableGhost()
    {
        QFile garbage(m_dir.filePath("garbage.png"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a picture at all");
        garbage.close();
        ScriptedCamera fresh;
        QStringList refused;
        connect(&fresh, &DslrDeviceBase::lvGhostRefused, this, [&refused](const QString& text) { refused << text; });
        // The second choice supersedes the first before its read is taken:
        // only the newest is told, and the flag stays off.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ghost image could not be read.*missing.png"));
        fresh.enableLvGhostFile(m_dir.filePath("garbage.png"));
        fresh.enableLvGhostFile(m_dir.filePath("missing.png"));
        QVERIFY(lqtest::waitFor([&refused] { return !refused.isEmpty(); }, lqtest::scaled(10000),
                                QStringLiteral("the newest ghost refused")));
        // Two files were asked for and one refusal may arrive. The text has to name the second
        // file, which shows that the answer belongs to the newest choice.
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().contains(QLatin1String("missing.png")), qPrintable(refused.first()));
        QVERIFY(!fresh.isLvGhostEnabled());

        // An unreadable file after a good one: the flag stays, the ghost goes.
        ScriptedCamera camera;
        QVERIFY(loadGhost(camera, writeGhost("good.png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 200)))));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ghost image could not be read"));
        camera.enableLvGhostFile(m_dir.filePath("garbage.png"));
        const cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(100, 100, 100));
        // Each look runs a new job and examines its picture, as the flag stays on and says nothing
        // about the outcome. The ghost has gone once the frame's plain 100 comes through.
        QVERIFY(lqtest::waitFor(
            [&] {
                auto job = osdJob();
                return at(runJob(camera, job.get(), frame), 3, 3) == cv::Vec3b(100, 100, 100);
            },
            lqtest::scaled(10000), QStringLiteral("frames without the ghost")));
        QVERIFY(camera.isLvGhostEnabled());
    }

    // Downloads and the gallery hold every thread of the program's shared
    // pool (or a hung read would, were it on it): the ghost picture is
    // read all the same.
    void ghostReadWithTheSharedPoolHeld()
    {
        const QString path = writeGhost("pool-held.png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 200, 0)));
        lqtest::GlobalPoolHold pool;
        // The hold has to be in place before the file is chosen; otherwise the read could slip in
        // on a free thread of the pool and prove nothing.
        QVERIFY(pool.hold());
        ScriptedCamera camera;
        QVERIFY(loadGhost(camera, path));
    }

    // A ghost picture whose size check passed while its decoder took
    // gigabytes is refused before any decode, and the user who chose it is
    // told why in plain words.
    void hugeGhostRefusedAndTold_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("words");
        QTest::newRow("TIFF giving its size twice, 9 kB")
            << claimfixtures::tiffGivingSizeTwice(30000, 16) << "its TIFF header gives the picture's layout twice";
        // The picture has 256 pixels, but its one tile covers 16384 * 16368, about 268 million. A
        // check of the picture's own size would let it pass, so the tile's size has to be looked
        // at as well.
        QTest::newRow("TIFF of 16x16 in one 16384x16368 tile, 1 MB")
            << claimfixtures::tiffWithOneTile(16, 16, 16384, 16368, 1'000'000)
            << "it is 16 x 16 pixels but claims to be stored in tiles of 16384 x 16368 pixels";
        // 30000 * 30000 is 900 megapixels, well over the limit of 200.
        QTest::newRow("PNG claiming 30000x30000") << claimfixtures::pngClaiming(30000, 30000)
                                                  << "it claims to be 30000 x 30000 pixels, more than the 200 "
                                                     "megapixels the program takes";
        // 14000 * 14000 is 196 megapixels and stays under the limit of 200, so this file has to be
        // refused for its progressive scans and not for its size.
        QTest::newRow("progressive 4:4:4 JPEG claiming 14000x14000, 193 kB")
            << claimfixtures::jpegClaiming(14000, 14000, true, true, 197'632)
            << "it claims to be 14000 x 14000 pixels in several scans (progressive), which would take";
    }

    void hugeGhostRefusedAndTold()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, words);
        // Files of all kinds get the ending .tif, PNG and JPEG included. The expected words can
        // therefore come only from the bytes, not from the name.
        const QString path = m_dir.filePath(QStringLiteral("ghost-%1.tif").arg(QTest::currentDataTag()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ScriptedCamera camera;
        lqtest::TextLog refused;
        refused.listen(&camera, &DslrDeviceBase::lvGhostRefused);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ghost image could not be read"));
        // The peak is reset just before the choice, so the growth measured covers the refusal
        // alone. 64 MiB lies far below what decoding would take: 14000 x 14000 pixels at 3 bytes
        // each are already about 560 MiB.
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        camera.enableLvGhostFile(path);
        QVERIFY(lqtest::waitFor([&] { return !refused.texts().isEmpty(); }, lqtest::scaled(20000),
                                QStringLiteral("the ghost picture's refusal")));
        const qint64 grown = lqtest::peakRssMiB() - before;
        QVERIFY2(grown < 64, qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grown)));
        QVERIFY(!camera.isLvGhostEnabled());
        const QString text = refused.texts().at(0);
        // The beginning is compared and not the whole text, as the JPEG's expected words stop in
        // the middle of a sentence whose end is not fixed here.
        QVERIFY2(text.startsWith(QStringLiteral("The picture ghost-%1.tif cannot be used as the ghost image: %2")
                                     .arg(QTest::currentDataTag(), words)),
                 qPrintable(text));
    }

    // ---- Dropped and published ----

    void nothingDecodedIsDropped()
    {
        ScriptedCamera camera;
        auto job = osdJob();
        const cv::Mat out = runJob(camera, job.get(), cv::Mat());
        QVERIFY(out.empty());
        // An empty picture has a counter of its own, so a driver with nothing to show is not mixed
        // up with one that raises errors.
        QCOMPARE(camera.lvStats().droppedEmpty, qint64(1));
        QCOMPARE(camera.lvStats().published, qint64(0));
    }

    void imageLibraryErrorsDropTheFrame_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("decoder raises") << 0;
        QTest::newRow("two-channel picture") << 1;
        QTest::newRow("filter on a wrong type") << 2;
    }
    void imageLibraryErrorsDropTheFrame()
    {
        QFETCH(int, kind);
        ScriptedCamera camera;
        camera.decoder = [kind](LvData* job, cv::Mat& image, cv::Mat&, cv::Mat&, bool&) {
            if (kind == 0)
                cv::error(cv::Error::StsBadArg, "scripted decoder failure", "decode", __FILE__, __LINE__);
            // Kind 1 has two channels and no filter, so it fails in the steps after the filter.
            // Kind 2 has one 16-bit channel and is meant to fail in the filter itself.
            image = cv::Mat(8, 8, kind == 1 ? CV_8UC2 : CV_16UC1, cv::Scalar::all(3));
            // The mode is set while decoding and still takes effect, because the filter step reads
            // it from the job afterwards.
            job->lvFilterMode = kind == 2 ? 3 : 0;
        };
        // Has to be announced before the pass that logs it. Qt Test also fails the test if the
        // message never comes, so this checks that a dropped frame is reported.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("live-view frame dropped"));
        auto bad = osdJob();
        camera.processLvImage(bad.get());
        QVERIFY(!bad->published);
        // The error ends this job alone: it is caught in the pipeline, counted, and the same
        // camera goes on to the next frame.
        QCOMPARE(camera.lvStats().droppedFailed, qint64(1));
        // The next frame is shown.
        auto good = osdJob();
        const cv::Mat out = runJob(camera, good.get(), cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)));
        QCOMPARE(at(out, 0, 0), cv::Vec3b(3, 2, 1));
    }

    void olderJobNeverOverwritesANewerFrame()
    {
        ScriptedCamera camera;
        QSignalSpy changed(&camera, &DslrDeviceBase::lvFrameChanged);
        // An hour ahead, so the job made below is older however slowly the test runs.
        const qint64 future = QDateTime::currentMSecsSinceEpoch() + 3600 * 1000;
        const cv::Mat newer(4, 4, CV_8UC3, cv::Scalar(9, 9, 9));
        camera.setLvFrame(newer, future);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(camera.lvFrameTime(), future);
        auto job = osdJob();
        runJob(camera, job.get(), cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 1, 1)));
        QVERIFY(!job->published);
        // The job was decoded and then dropped at publishing. That is a case of its own, neither
        // an empty picture nor a failure.
        QCOMPARE(camera.lvStats().droppedStale, qint64(1));
        QCOMPARE(at(camera.lvFrame(), 0, 0), cv::Vec3b(9, 9, 9));
        // setLvFrame with an older time keeps the frame but still signals.
        camera.setLvFrame(cv::Mat(), future - 1);
        QCOMPARE(changed.count(), 2);
        QVERIFY(!camera.lvFrame().empty());
        // Still 2: reading the frame sends no signal, so a receiver may call lvFrame in answer to
        // lvFrameChanged without starting a loop.
        QCOMPARE(changed.count(), 2);
    }

    void clickAndKeyReachOneJob()
    {
        ScriptedCamera camera;
        camera.initialize();
        QVERIFY(camera.isInitialized());
        camera.deviceSettings()->setLvFlipMode(2);
        // Copies the values out, as the job no longer exists when the checks run.
        struct Seen { bool click; double w, h; int x, y, key, flip; };
        QList<Seen> jobs;
        camera.decoder = [&jobs](LvData* job, cv::Mat& image, cv::Mat&, cv::Mat&, bool&) {
            jobs.append({job->isClickPending, job->itemWidth, job->itemHeight, job->clickX, job->clickY,
                         job->keyCode, job->lvFlipMode});
            image = cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
        };
        // The click and the key are set before either frame is queued. The first job must take
        // both, and the second must find them cleared, or one click would act twice.
        camera.setLvMouseClick(640.0, 480.0, 12, 34);
        camera.setLvFocusRectKey(Qt::Key_Left);
        camera.queueLvFrame(numberedFrame(1));
        camera.queueLvFrame(numberedFrame(2));
        camera.processLvFrame();
        camera.processLvFrame();
        QCOMPARE(jobs.size(), 2);
        QVERIFY(jobs[0].click);
        QCOMPARE(jobs[0].w, 640.0);
        QCOMPARE(jobs[0].h, 480.0);
        QCOMPARE(jobs[0].x, 12);
        QCOMPARE(jobs[0].y, 34);
        QCOMPARE(jobs[0].key, int(Qt::Key_Left));
        // The flip comes from the device settings and, unlike the click, is a lasting choice that
        // a job copies.
        QCOMPARE(jobs[0].flip, 2);
        QVERIFY(!jobs[1].click);
        QCOMPARE(jobs[1].key, 0);
        camera.closeDevice();
    }

    void queueKeepsTheNewestThree()
    {
        ScriptedCamera camera;
        QList<int> decoded;
        camera.decoder = [&decoded](LvData* job, cv::Mat& image, cv::Mat&, cv::Mat&, bool&) {
            decoded.append(frameNumber(job));
            image = cv::Mat(4, 4, CV_8UC3);
        };
        for (int n = 1; n <= 6; ++n)
            camera.queueLvFrame(numberedFrame(n));
        // After six frames the queue holds 4, 5 and 6, and the three oldest are gone. The short
        // frame queued next pushes out 4, which makes four dropped and leaves 5 and 6 to be
        // decoded.
        QCOMPARE(camera.lvQueueDepth(), 3);
        camera.queueLvFrame(new DslrBuffer(QByteArray(12, '\0'))); // header only
        for (int i = 0; i < 5; ++i)
            camera.processLvFrame(); // the last pass finds nothing
        QCOMPARE(decoded, (QList<int>{5, 6}));
        const LvPipelineStats stats = camera.lvStats();
        QCOMPARE(stats.droppedFromQueue, qint64(4));
        // The short frame took a place in the queue and was sorted out when its turn came, without
        // reaching the decoder.
        QCOMPARE(stats.droppedTiny, qint64(1));
        QCOMPARE(stats.peakQueueDepth, 3);
        QCOMPARE(LvData::aliveCount(), 0);
    }

    // The fetch runs faster than the camera makes pictures, and each answer
    // comes under its own transaction id: the same picture fetched again
    // while it still waits takes no place in the queue, so it cannot push
    // out a different one; fetched again after it was drawn, it is drawn
    // again only once it has stood for two passes of the worker (a still
    // scene follows the settings of the moment), never in the pass that the
    // camera's next picture needs.
    void repeatedFetchPushesNothingOut_data()
    {
        // Frame numbers; 0: one pass of the worker; -1: 100 ms go by.
        QTest::addColumn<QList<int>>("fetched");
        // The second column lists the numbers that reach the decoder, in order; the third counts
        // the fetches refused as repeats.
        QTest::addColumn<QList<int>>("decoded");
        QTest::addColumn<int>("repeats");
        // One repeat of 1, two of 2 and one of 3 make four. Three different pictures remain, which
        // just fit the queue.
        QTest::newRow("each picture fetched two or three times")
            << QList<int>{1, 1, 2, 2, 2, 3, 3, 0, 0, 0, 0} << QList<int>{1, 2, 3} << 4;
        // Without the repeats four pictures meet a queue of three, so 4 pushes out 1. The two
        // repeats must not push out anything further.
        QTest::newRow("four pictures, repeats between them")
            << QList<int>{1, 1, 2, 3, 3, 4, 0, 0, 0, 0} << QList<int>{2, 3, 4} << 2;
        QTest::newRow("the same picture soon after it was drawn")
            << QList<int>{5, 5, 0, 5, 0, 0} << QList<int>{5} << 2;
        // The 100 ms after the pass let the same picture in again. The one repeat counted is the
        // second 5, which came while the first was still waiting.
        QTest::newRow("the same picture once it has stood")
            << QList<int>{5, 5, 0, -1, 5, 0, 0} << QList<int>{5, 5} << 1;
        QTest::newRow("a still scene, drawn again each time it has stood")
            << QList<int>{5, 0, -1, 5, 5, 0, -1, 5, 0} << QList<int>{5, 5, 5} << 1;
        // Each picture is fetched once more after its pass, just before the next one is queued.
        // These four late repeats are refused, and each new picture gets the following pass.
        QTest::newRow("a camera making pictures between the passes")
            << QList<int>{1, 0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 0} << QList<int>{1, 2, 3, 4} << 4;
        // A fetch is compared with the picture queued last. Here 2 lies between, so the second 1
        // counts as new and is drawn.
        QTest::newRow("a picture comes back behind another") << QList<int>{1, 2, 1, 0, 0, 0} << QList<int>{1, 2, 1} << 0;
    }

    void repeatedFetchPushesNothingOut()
    {
        QFETCH(QList<int>, fetched);
        QFETCH(QList<int>, decoded);
        QFETCH(int, repeats);
        ScriptedCamera camera;
        QList<int> seen;
        camera.decoder = [&seen](LvData* job, cv::Mat& image, cv::Mat&, cv::Mat&, bool&) {
            seen.append(frameNumber(job));
            image = cv::Mat(4, 4, CV_8UC3);
        };
        // The time is handed to queueLvFrame, so the test moves its own clock and does not have to
        // sleep. The unit is microseconds, hence 100 * 1000 for 100 ms.
        qint64 clockUs = QDateTime::currentMSecsSinceEpoch() * 1000;
        quint32 transaction = 0;
        for (int n : fetched) {
            if (n == 0)
                camera.processLvFrame();
            else if (n < 0)
                clockUs += 100 * 1000;
            else
                camera.queueLvFrame(numberedFrame(n, ++transaction), clockUs);
        }
        QCOMPARE(seen, decoded);
        const LvPipelineStats stats = camera.lvStats();
        QCOMPARE(stats.droppedRepeated, qint64(repeats));
        // The id rises with each fetch, so it equals the number of frames handed in. Each of them
        // was either queued or refused as a repeat, and none is unaccounted for.
        QCOMPARE(stats.framesQueued + stats.droppedRepeated, qint64(int(transaction)));
        QCOMPARE(camera.lvQueueDepth(), 0);
        QCOMPARE(LvData::aliveCount(), 0);
    }

    void thousandsOfFramesLeaveNoJob()
    {
        ScriptedCamera camera;
        int n = 0;
        camera.decoder = [&n](LvData*, cv::Mat& image, cv::Mat& overlay, cv::Mat& picture, bool&) {
            ++n;
            // Every 97th decode raises an error, and every 11th of the others returns no picture.
            // Tested in this order, number 1067, a multiple of both, counts as a failure.
            if (n % 97 == 0) {
                // One announcement covers one message, so it is repeated for each failure.
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("live-view frame dropped"));
                cv::error(cv::Error::StsError, "scripted failure", "decode", __FILE__, __LINE__);
            }
            if (n % 11 == 0)
                return; // nothing decoded
            image = cv::Mat(120, 160, CV_8UC3, cv::Scalar(n & 0xFF, 40, 90));
            overlay = cv::Mat::zeros(120, 160, CV_8UC3);
            cv::line(overlay, cv::Point(0, 100), cv::Point(159, 100), cv::Scalar(0, 255, 0));
            picture = cv::Mat(40, 40, CV_8UC3, cv::Scalar(50, 50, 50));
        };
        qint64 residentAtHalf = 0;
        for (int i = 1; i <= 2000; ++i) {
            // Frames of 100 KiB: a job lost per pass would leave about
            // 100 MiB behind over the second thousand.
            DslrBuffer* frame = numberedFrame(i);
            frame->append(QByteArray(100 * 1024, char(i)));
            // Every seventh pass queues a frame of 8 bytes, too short to hold a picture. The
            // numbered frame made for that pass is never handed over, so the test deletes it
            // itself.
            camera.queueLvFrame(i % 7 == 0 ? new DslrBuffer(QByteArray(8, '\0')) : frame);
            if (i % 7 == 0)
                delete frame;
            camera.processLvFrame();
            // Checked after each pass, so a job left behind is found at the frame that caused it.
            QCOMPARE(LvData::aliveCount(), 0);
            if (i == 1000)
                residentAtHalf = residentBytes();
        }
        QCOMPARE(camera.lvQueueDepth(), 0);
        const LvPipelineStats stats = camera.lvStats();
        // The four outcomes must add up to the 2000 frames; a frame lost without being counted
        // breaks the sum.
        QCOMPARE(stats.droppedTiny + stats.droppedEmpty + stats.droppedFailed + stats.published, qint64(2000));
        // 285 frames are too short, so 1715 are decoded. Of these 17 raise an error and 154 give
        // no picture, which leaves 1544 published.
        QVERIFY(stats.published > 1500);
        // Measured from the halfway point, so buffers that are allocated once and then kept do not
        // count as growth.
        const qint64 growth = residentBytes() - residentAtHalf;
        QVERIFY2(growth < 48 * 1024 * 1024, qPrintable(QString("grew by %1 bytes").arg(growth)));
    }

    // ---- On real threads ----

    void slowDecodesKeepTheQueueBounded()
    {
        lqtest::CameraRunOf<ScriptedCamera> run;
        auto* camera = new ScriptedCamera;
        // Set before the camera starts. At 60 ms a picture the decoding is meant to fall behind
        // the fetch, so that the queue fills up.
        camera->decodeDelayMs = 60;
        QVERIFY(run.start(camera, 10000, "the scripted camera"));
        QVERIFY(run.initialised());
        // No live view on the camera, no fetch.
        camera->startStopLiveviewFetch(true);
        camera->changeLiveviewMode(true);
        QVERIFY(lqtest::waitFor([&] { return camera->isLiveviewStarted(); }, lqtest::scaled(10000),
                                QStringLiteral("live view on the camera")));
        // The request made before live view began was refused and not kept for later. It has to be
        // repeated once the camera is live.
        QVERIFY(!camera->isLiveviewFetchEnabled());
        QCOMPARE(camera->ticks.load(), 0);
        camera->startStopLiveviewFetch(true);

        // Sample what the renderer would see until 15 different frames came.
        QList<int> numbers;
        QList<qint64> times;
        int deepest = 0;
        QVERIFY(lqtest::waitFor(
            [&] {
                deepest = std::max(deepest, camera->lvQueueDepth());
                const cv::Mat frame = camera->lvFrame();
                const int n = publishedNumber(frame);
                // An empty frame gives -1 and is passed over, as is a picture already noted. Some
                // pictures may be missed between two looks, so the numbers have to rise but need
                // not follow one another.
                if (n > 0 && (numbers.isEmpty() || numbers.last() != n)) {
                    numbers.append(n);
                    times.append(camera->lvFrameTime());
                }
                return numbers.size() >= 15;
            },
            lqtest::scaled(60000), QStringLiteral("15 frames published")));
        QVERIFY(deepest <= 3);
        const LvPipelineStats stats = camera->lvStats();
        // The pipeline keeps its own peak, because sampling from another thread can miss the
        // moment when the queue is deepest.
        QVERIFY2(stats.peakQueueDepth <= 3, qPrintable(QString::number(stats.peakQueueDepth)));
        for (int i = 1; i < numbers.size(); ++i) {
            QVERIFY2(numbers[i] > numbers[i - 1], qPrintable(QString("%1 after %2").arg(numbers[i]).arg(numbers[i - 1])));
            QVERIFY(times[i] >= times[i - 1]);
        }

        // Off: the picture goes and lvFrameChanged says so; no job is left.
        std::atomic<int> changed{0};
        // The direct connection runs the lambda on the thread that sends the signal, at that very
        // moment. This is why the counter is atomic.
        connect(camera, &DslrDeviceBase::lvFrameChanged, camera, [&changed] { ++changed; }, Qt::DirectConnection);
        camera->startStopLiveviewFetch(false);
        QVERIFY(lqtest::waitFor([&] { return !camera->isLiveviewFetchEnabled() && changed > 0; },
                                lqtest::scaled(10000), QStringLiteral("the fetch to stop")));
        QVERIFY(camera->lvFrame().empty());
        QCOMPARE(camera->lvQueueDepth(), 0);
        QCOMPARE(LvData::aliveCount(), 0);
        // Frames fetched from now on have higher numbers. A picture above this one must come from
        // the second start and cannot be left over from the first.
        const int ticksAtOff = camera->ticks;

        // On again: fresh frames.
        camera->startStopLiveviewFetch(true);
        QVERIFY(lqtest::waitFor([&] { return publishedNumber(camera->lvFrame()) > ticksAtOff; },
                                lqtest::scaled(20000), QStringLiteral("a fresh frame after switching on again")));
        QVERIFY(run.stop());
        QCOMPARE(LvData::aliveCount(), 0);
    }

    void deletedWhileDecoding_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("closed, then deleted") << true;
        QTest::newRow("deleted without a close") << false;
    }
    void deletedWhileDecoding()
    {
        QFETCH(bool, close);
        lqtest::CameraRunOf<ScriptedCamera> run;
        auto* camera = new ScriptedCamera;
        // Each decode lasts long enough for the close or deletion to fall, as a rule, in the
        // middle of one.
        camera->decodeDelayMs = 80;
        QVERIFY(run.start(camera, 10000, "the scripted camera"));
        camera->changeLiveviewMode(true);
        camera->startStopLiveviewFetch(true);
        // A count of two means that one decode is over and another has begun, so the worker is
        // running steadily when the camera goes.
        QVERIFY(lqtest::waitFor([&] { return camera->decodes > 1; }, lqtest::scaled(20000),
                                QStringLiteral("the worker decoding")));
        if (close) {
            QVERIFY(run.stop());
        } else {
            QPointer<DslrDeviceBase> guard(camera);
            // The deletion runs on the camera's own thread, through its event loop. The destructor
            // of ScriptedCamera first ends the live-view loop, so the worker cannot reach members
            // that are gone. The QPointer turns null when the object has been destroyed.
            camera->deleteLater();
            QVERIFY(lqtest::waitFor([&] { return guard.isNull(); }, lqtest::scaled(10000),
                                    QStringLiteral("the camera deleted on its thread")));
        }
        // Holds for both ways out: the jobs still waiting and the one being decoded are freed with
        // the camera.
        QCOMPARE(LvData::aliveCount(), 0);
    }
};

LQ_TEST_MAIN_CORE(TestLvPipeline)
#include "tst_lvpipeline.moc"
