// The Sony Wi-Fi driver's pictures and live view against the simulated Sony
// camera on loopback: single captures and the pictures stored from them,
// bulb exposures and the wait for the camera to become idle, the live-view
// stream decoded into published frames, clicks turned into touch AF, the
// touch AF around a property write, zoom, movie and the still/movie and
// camera-function switches, and the contents listing.

#include "camerarun.h"
#include "globalpoolhold.h"
#include "logcounter.h"
#include "lqtest.h"
#include "signallog.h"
#include "simliveview.h"
#include "simsony.h"
#include "sonytestcamera.h"

#include "automation/dslrlrtimelapse.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicesettings.h"
#include "device/lvdata.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "sony/sonyrpccommunicator.h"
#include "sony/sonyrpcdevice.h"
#include "sony/sonyrpcproperty.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

using namespace lqsim;

namespace {

// The sum is cut to one byte, so i * 7 alone would repeat after 256 bytes; the i >> 8 term moves
// each following block up by one. With seed 'a' (97) the bytes begin 97, 104, 111, and byte 256 is
// 98 where byte 0 is 97. A lost or doubled block therefore shows in a comparison. The bytes are no
// real JPEG: they serve for comparing, not for decoding.
QByteArray pictureBytes(int size, char seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + (i >> 8));
    return bytes;
}

} // namespace

// Runs the driver on its own thread against a simulator set up by the test. The usual path is:
// configure m_sim, call startCamera(), note the log size, ask the device for something, wait for
// its effect, then read what the simulator logged from that point. Qt Test calls init() and
// cleanup() around every data row, so rows share no camera, folder or log. Properties that the
// driver must know at the start have to be set on m_sim before startCamera().
class TestSonyRpcCapture : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void captureTable_data();
    void captureTable();
    void picturesOnlyFromTheCamera();
    void rampingSample_data();
    void rampingSample();
    void bulb_data();
    void bulb();
    void liveviewEndToEnd();
    void overclaimingFramesDroppedWithOneLine();
    void clickTable_data();
    void clickTable();
    void touchAfAroundWrite();
    void zoom_data();
    void zoom();
    void stillMovie_data();
    void stillMovie();
    void movieRecording();
    void contentsListing_data();
    void contentsListing();

private:
    bool startCamera();
    void onDevice(const std::function<void()>& call);
    bool waitDownloadsDone();
    QStringList storedFiles() const;
    int historySize();
    QStringList methodsFrom(int start) const;

    // Members are destroyed from the last to the first, so even without cleanup() the camera run
    // goes before the simulator it talks to, and the folder that receives the pictures goes last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimSony> m_sim;
    std::unique_ptr<lqtest::CameraRunOf<SonyRpcDevice>> m_run;
};

void TestSonyRpcCapture::initTestCase()
{
    // The image tree lives on this thread, not on the first camera's.
    QVERIFY(DslrImageManager::instance());
}

// Makes everything new for the row but does not start the camera: the test still has to give the
// simulator its values, pictures and errors. The settings are prepared before a device exists, and
// the tables count on image numbers beginning at 1 in each row.
void TestSonyRpcCapture::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    lqtest::prepareCameraSettings(m_dir->path());
    m_sim = std::make_unique<SimSony>();
    QVERIFY(m_sim->start());
    m_run = std::make_unique<lqtest::CameraRunOf<SonyRpcDevice>>();
}

void TestSonyRpcCapture::cleanup()
{
    // The run is null when init() gave up before making it. The camera must be stopped while its
    // simulator can still answer, so the resets follow in the order run, simulator, folder.
    if (m_run)
        QVERIFY(m_run->stop());
    m_run.reset();
    m_sim.reset();
    m_dir.reset();
}

// Needs the simulator started and the run created, both done by init(). False means that the
// connection failed or that no long poll was held in time; callers wrap it in QVERIFY.
bool TestSonyRpcCapture::startCamera()
{
    if (!sonytest::startSonyCamera(*m_sim, *m_run))
        return false;
    // The first event answer has been applied once the long poll is held.
    return lqtest::waitFor([this] { return m_sim->heldEvents() == 1; }, lqtest::scaled(10000), "a long poll");
}

// Runs the call on the device's thread and returns when it has finished, so lambdas may capture
// locals by reference. Called from the device's own thread it would deadlock. With an empty lambda
// it is a barrier: work queued on that thread earlier has run by the time it returns, which lets a
// test check that something was not sent.
void TestSonyRpcCapture::onDevice(const std::function<void()>& call)
{
    QMetaObject::invokeMethod(m_run->device(), call, Qt::BlockingQueuedConnection);
}

// Reads the counter on the device's thread, as the downloads are tracked there. Zero is also the
// count before a download has begun, so callers first wait for the end of the capture or for the
// GET; otherwise this could succeed too early.
bool TestSonyRpcCapture::waitDownloadsDone()
{
    return lqtest::waitFor(
        [this] {
            int pending = 0;
            onDevice([&] { pending = m_run->device()->pendingPictureDownloads(); });
            return pending == 0;
        },
        lqtest::scaled(15000), "the picture downloads to end");
}

// Sorted by name so that the list can be compared with an expected one directly: "Dslr0001.jpg"
// comes before "Dslr0001_1.jpg" because '.' sorts before '_'. Subfolders are left out.
QStringList TestSonyRpcCapture::storedFiles() const
{
    return QDir(m_dir->path()).entryList(QDir::Files, QDir::Name);
}

// Returns -1 when there is no history folder, which keeps that case apart from an empty one: a
// comparison with 0 passes only if the folder exists and holds no picture. Items of other types
// are not counted.
int TestSonyRpcCapture::historySize()
{
    DslrImageObject* history = DslrImageManager::instance()->cameraHistoryFolder(m_run->device()->deviceId());
    if (!history || history->imageObjectType() != DslrImageObject::OBJ_HISTORY)
        return -1;
    int images = 0;
    for (DslrImageObject* item : history->itemList())
        images += item->imageObjectType() == DslrImageObject::OBJ_IMAGE ? 1 : 0;
    return images;
}

// The start is a log().size() noted earlier, so this relies on loggedMethods() having one entry
// per logged request, in the same order. A start at the end of the log gives an empty list.
QStringList TestSonyRpcCapture::methodsFrom(int start) const
{
    return m_sim->loggedMethods().mid(start);
}

// Image numbers begin at 1, so nextNumber is one more than the numbers used. A picture that was
// refused or never fetched uses none.
void TestSonyRpcCapture::captureTable_data()
{
    QTest::addColumn<QStringList>("names");      // pictures offered (or whole URLs)
    QTest::addColumn<QStringList>("refused");    // offered, answered 404
    QTest::addColumn<int>("errorCode");          // of the first actTakePicture; 0 none
    QTest::addColumn<bool>("awaited");           // awaitTakePicture asked
    QTest::addColumn<bool>("existing");          // Dslr0001.jpg is there already
    QTest::addColumn<QStringList>("expected");   // stored names, in order
    QTest::addColumn<int>("nextNumber");

    const QStringList two{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")};
    QTest::newRow("two pictures") << two << QStringList() << 0 << false << false
                                  << QStringList{QStringLiteral("Dslr0001.jpg"), QStringLiteral("Dslr0002.jpg")} << 3;
    // Error 40403 on the picture call leads the driver to ask awaitTakePicture, and the picture
    // then comes from that answer. The 40400 of the next row ends the capture without a wait and
    // without a download.
    QTest::newRow("still processing, then the wait")
        << QStringList{QStringLiteral("a.jpg")} << QStringList() << 40403 << true << false
        << QStringList{QStringLiteral("Dslr0001.jpg")} << 2;
    QTest::newRow("other error") << QStringList{QStringLiteral("a.jpg")} << QStringList() << 40400 << false << false
                                 << QStringList() << 1;
    QTest::newRow("refused picture") << two << QStringList{QStringLiteral("b.jpg")} << 0 << false << false
                                     << QStringList{QStringLiteral("Dslr0001.jpg")} << 2;
    QTest::newRow("local file URL") << QStringList{QStringLiteral("file:///etc/hostname")} << QStringList() << 0
                                    << false << false << QStringList() << 1;
    QTest::newRow("other protocol") << QStringList{QStringLiteral("ftp://127.0.0.1/a.jpg")} << QStringList() << 0
                                    << false << false << QStringList() << 1;
    // The number 1 is still used for the new picture, with "_1" added to the name because the
    // plain name is taken. The next number is therefore 2, as it would be in an empty folder.
    QTest::newRow("existing file kept")
        << QStringList{QStringLiteral("a.jpg")} << QStringList() << 0 << false << true
        << QStringList{QStringLiteral("Dslr0001.jpg"), QStringLiteral("Dslr0001_1.jpg")} << 2;
}

void TestSonyRpcCapture::captureTable()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, refused);
    QFETCH(int, errorCode);
    QFETCH(bool, awaited);
    QFETCH(bool, existing);
    QFETCH(QStringList, expected);
    QFETCH(int, nextNumber);

    // Holds only the pictures that the simulator can serve, with their bytes. Names containing a
    // colon are whole URLs and go into the answer untouched, so they are not counted among the
    // downloads expected later.
    QHash<QString, QByteArray> offered;
    QStringList urls;
    char seed = 'a';
    for (const QString& name : names) {
        if (name.contains(QLatin1Char(':'))) {
            urls.append(name);
            continue;
        }
        // Size and seed both change from picture to picture: the first has 20000 bytes from 'a',
        // the second 23000 from 'b'. That makes the later search from bytes back to a name
        // unambiguous.
        offered.insert(name, pictureBytes(20000 + 3000 * int(offered.size()), seed++));
        m_sim->setPostview(name, offered.value(name));
        urls.append(m_sim->postviewUrl(name));
    }
    // A refused picture stays in the offered ones, since the driver is still expected to ask for
    // it and get the 404.
    for (const QString& name : refused)
        m_sim->refusePostview(name);
    m_sim->setPictureUrls(urls);
    if (errorCode != 0)
        m_sim->failNext(QStringLiteral("actTakePicture"), 1, errorCode);
    const QByteArray oldBytes("kept as it was");
    if (existing) {
        // The file is closed when it leaves this block, so its bytes are on disk before the camera
        // starts.
        QFile old(m_dir->filePath(QStringLiteral("Dslr0001.jpg")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(oldBytes);
    }

    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    const int start = m_sim->log().size();
    device->performCapture(0);
    // The call has to be seen first. Before the capture has begun the device is not performing one
    // either, and the next wait would end at once.
    QVERIFY(lqtest::waitFor([this] { return m_sim->count(QStringLiteral("actTakePicture")) == 1; },
                            lqtest::scaled(10000), "the picture call"));
    QVERIFY(lqtest::waitFor([device] { return !device->isPerformingCapture(); }, lqtest::scaled(10000),
                            "the capture to end"));
    QVERIFY(waitDownloadsDone());

    const QStringList methods = methodsFrom(start);
    QCOMPARE(methods.contains(QStringLiteral("awaitTakePicture")), awaited);
    // Only the camera's own http URLs were asked for.
    const int fetched = methods.count(QStringLiteral("GET"));
    // Two pictures give two GETs, also when one of them is refused. The file: and ftp: rows
    // offered nothing to the simulator, so they expect 0, and so does the error without a wait;
    // the 40403 row expects 1.
    QCOMPARE(fetched, errorCode != 0 && !awaited ? 0 : int(offered.size()));
    for (const SimSony::LoggedRequest& r : m_sim->log()) {
        if (r.method == QLatin1String("actTakePicture") || r.method == QLatin1String("awaitTakePicture"))
            QVERIFY(r.params.isEmpty());
    }

    QVERIFY(lqtest::waitFor([&] { return storedFiles() == expected; }, lqtest::scaled(10000), "the stored files"));
    QCOMPARE(DslrSettings::instance()->nextImageNumber(false), nextNumber);
    // Each stored file is one of the offered pictures, byte for byte, and
    // no picture was stored twice.
    QSet<QString> matched;
    // Which picture got which number is left open: the bytes are looked up among the offered ones,
    // and an unknown content gives an empty name. Remembering the matched names catches one
    // picture stored under two numbers.
    for (const QString& file : expected) {
        const QByteArray bytes = lqtest::fileBytes(m_dir->filePath(file));
        if (existing && file == QLatin1String("Dslr0001.jpg")) {
            QCOMPARE(bytes, oldBytes);
            continue;
        }
        const QString name = offered.key(bytes);
        QVERIFY2(!name.isEmpty(), qPrintable(file));
        QVERIFY(!matched.contains(name));
        matched.insert(name);
    }
    // The file that was there beforehand is in the expected names but did not come from the
    // camera, so the history must not have it: two names less one leaves one picture.
    const int stored = expected.size() - (existing ? 1 : 0);
    QVERIFY(lqtest::waitFor([&] { return historySize() == stored; }, lqtest::scaled(10000), "the history"));
}

// The picture URLs come from the camera's answer: they must not send our
// requests to any other host.
void TestSonyRpcCapture::picturesOnlyFromTheCamera()
{
    // A complete second simulator that would serve x.jpg if asked. A request to it would succeed
    // and be logged, so its empty log at the end shows that none was made.
    SimSony other;
    QVERIFY(other.start(QHostAddress(QStringLiteral("127.0.0.9"))));
    other.setPostview(QStringLiteral("x.jpg"), pictureBytes(20000, 'x'));
    const QByteArray own = pictureBytes(25000, 'a');
    m_sim->setPostview(QStringLiteral("a.jpg"), own);
    const QString ownUrl = m_sim->postviewUrl(QStringLiteral("a.jpg"));
    // The second URL names the same machine as "localhost" instead of by its address, and it is to
    // be skipped as well. Only the third has exactly the camera's host, hence one stored file and
    // one GET.
    m_sim->setPictureUrls({other.postviewUrl(QStringLiteral("x.jpg")), QString(ownUrl).replace(QLatin1String("127.0.0.1"), QLatin1String("localhost")),
                           ownUrl});
    QVERIFY(startCamera());
    const int start = m_sim->log().size();
    m_run->device()->performCapture(0);
    QVERIFY(lqtest::waitFor([this] { return m_sim->count(QStringLiteral("actTakePicture")) == 1; },
                            lqtest::scaled(10000), "the picture call"));
    QVERIFY(lqtest::waitFor([this] { return !m_run->device()->isPerformingCapture(); }, lqtest::scaled(10000),
                            "the capture to end"));
    QVERIFY(waitDownloadsDone());
    QVERIFY(lqtest::waitFor([&] { return storedFiles() == QStringList{QStringLiteral("Dslr0001.jpg")}; },
                            lqtest::scaled(10000), "the camera's own picture stored"));
    // The other host's picture differs in size and seed (20000 bytes from 'x' against 25000 from
    // 'a'), so a picture from the wrong source under this name would not match.
    QCOMPARE(lqtest::fileBytes(m_dir->filePath(QStringLiteral("Dslr0001.jpg"))), own);
    QCOMPARE(methodsFrom(start).count(QStringLiteral("GET")), 1);
    QVERIFY(other.log().isEmpty());
}

void TestSonyRpcCapture::rampingSample_data()
{
    QTest::addColumn<bool>("wanted");
    QTest::newRow("sample not wanted") << false;
    QTest::newRow("sample wanted") << true;
}

// The sample follows the path of an ordinary picture up to the download, then either goes to the
// ramping engine or is removed. Holding the global pool stops the sequence between download and
// analysis, where the two rows differ; after the release both must end with an empty folder.
void TestSonyRpcCapture::rampingSample()
{
    QFETCH(bool, wanted);
    m_sim->setPostview(QStringLiteral("a.jpg"), pictureBytes(30000, 'x'));
    m_sim->setPictureUrls({m_sim->postviewUrl(QStringLiteral("a.jpg"))});
    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    DslrLrTimelapse* ramping = device->lrTimelapse();
    // The ramping object is set up on the device's thread, and the blocking call makes the three
    // settings take effect before the capture is asked for.
    onDevice([ramping, wanted] {
        ramping->setDisplayAlwaysJpg(false);
        ramping->setDisplayNextJpg(wanted);
        ramping->setIsLrtMode(true);
    });
    lqtest::SignalLog analysed(ramping, &DslrLrTimelapse::renderLrtImage);
    // The analysis runs on the global pool and removes its sample when it
    // is done: held there, the sample is seen as the download left it.
    lqtest::GlobalPoolHold pool;
    QVERIFY(pool.hold());
    device->performCapture(0);
    // The GET has to be seen before waiting for the downloads to end, because no pending download
    // is also the state before the first.
    QVERIFY(lqtest::waitFor([this] { return m_sim->count(QStringLiteral("GET")) == 1; }, lqtest::scaled(10000),
                            "the picture download"));
    QVERIFY(waitDownloadsDone());
    // A frame the engine does not want goes again; one it wants stays for
    // its analysis. Neither enters the capture history.
    QCOMPARE(storedFiles(), wanted ? QStringList{QStringLiteral("Dslr0001.jpg")} : QStringList());
    if (wanted)
        QCOMPARE(lqtest::fileBytes(m_dir->filePath(QStringLiteral("Dslr0001.jpg"))), pictureBytes(30000, 'x'));
    QCOMPARE(ramping->runningTasks(), wanted ? 1 : 0);
    pool.release();
    QVERIFY(lqtest::waitFor([&] { return ramping->runningTasks() == 0; }, lqtest::scaled(10000), "the analysis"));
    QCOMPARE(analysed.count(), wanted ? 1 : 0);
    QCOMPARE(storedFiles(), QStringList());
    // A sample uses up number 1 even though its file does not stay, so the next number is 2 in
    // both rows.
    QCOMPARE(DslrSettings::instance()->nextImageNumber(false), 2);
    // First the work still queued on the device's thread is finished, then the calls it queued
    // back to this thread are delivered. A picture entered into the history late would be there by
    // the time it is counted.
    onDevice([] {});
    QCoreApplication::processEvents();
    QCOMPARE(historySize(), 0);
}

void TestSonyRpcCapture::bulb_data()
{
    QTest::addColumn<bool>("idleAfter");
    QTest::newRow("camera reports idle") << true;
    QTest::newRow("camera never idle") << false;
}

void TestSonyRpcCapture::bulb()
{
    QFETCH(bool, idleAfter);
    // Set before the start, so the driver learns of bulb from the first event answer.
    // performCapture() depends on that mode: in bulb it sends startBulbShooting and no
    // actTakePicture.
    m_sim->setValue(QStringLiteral("shutterSpeed"), QStringLiteral("BULB"));
    m_sim->setIdleAfterBulb(idleAfter);
    m_sim->setPostview(QStringLiteral("bulb.jpg"), pictureBytes(40000, 'b'));
    m_sim->setBulbUrls({m_sim->postviewUrl(QStringLiteral("bulb.jpg"))});
    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    // A camera that never reports idle is given up on after the wait; the
    // wait is long enough for a few polls even when each answer is slow.
    device->setBulbIdleWaitMs(lqtest::scaled(idleAfter ? 30000 : 1000));
    // Without this wait the capture could be asked for before the driver knows the mode.
    QVERIFY(lqtest::waitFor([device] { return device->isBulbModeEnabled(); }, lqtest::scaled(10000), "bulb mode"));

    device->performCapture(0);
    QVERIFY(lqtest::waitFor([device] { return device->isPerformingBulbCapture() && device->isCameraBusy(); },
                            lqtest::scaled(10000), "the bulb exposure to run"));
    // A second request while the exposure runs starts nothing.
    device->performCapture(0);
    // The barrier lets the second request be dealt with on the device's thread, so a count of 1
    // afterwards means it was ignored and not merely late.
    onDevice([] {});
    QCOMPARE(m_sim->count(QStringLiteral("startBulbShooting")), 1);
    QCOMPARE(m_sim->count(QStringLiteral("actTakePicture")), 0);

    const int start = m_sim->log().size();
    device->stopBulbCapture();
    // This limit of 40 s lies above the 30 s idle wait given to the driver, so the driver's own
    // wait runs out before the test's.
    QVERIFY(lqtest::waitFor([device] { return !device->isPerformingCapture() && !device->isPerformingBulbCapture(); },
                            lqtest::scaled(40000), "the bulb exposure to finish"));
    QVERIFY(methodsFrom(start).contains(QStringLiteral("stopBulbShooting")));
    if (idleAfter) {
        QVERIFY(!device->isCameraBusy());
        QVERIFY(lqtest::waitFor([this] { return storedFiles() == QStringList{QStringLiteral("Dslr0001.jpg")}; },
                                lqtest::scaled(10000), "the bulb picture"));
        QVERIFY(waitDownloadsDone());
        QCOMPARE(lqtest::fileBytes(m_dir->filePath(QStringLiteral("Dslr0001.jpg"))), pictureBytes(40000, 'b'));
    } else {
        // The wait asked the camera again and again, then gave up.
        QVERIFY(device->isCameraBusy());
        // A getEvent with false answers at once and is what the idle wait uses; the long poll of
        // the event feed sends true and is not counted. Each match adds 1, and at least two show
        // that the wait repeats its question.
        int shortPolls = 0;
        const QList<SimSony::LoggedRequest> log = m_sim->log();
        for (int i = start; i < log.size(); ++i)
            shortPolls += log.at(i).method == QLatin1String("getEvent") && log.at(i).params == QJsonArray{false};
        QVERIFY2(shortPolls >= 2, qPrintable(QString::number(shortPolls)));
    }
}

// Live view has two switches here: changeLiveviewMode() makes the camera stream and opens the GET,
// and startStopLiveviewFetch() lets frames be published. Frames are therefore awaited only after
// the second.
void TestSonyRpcCapture::liveviewEndToEnd()
{
    m_sim->setStreamFormat(320, 240, 30);
    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    device->changeLiveviewMode(true);
    QVERIFY(lqtest::waitFor([device] { return device->isLiveviewStarted(); }, lqtest::scaled(10000),
                            "the camera to report live view"));
    QVERIFY(lqtest::waitFor([this] { return m_sim->streamPacketsSent() > 0; }, lqtest::scaled(10000),
                            "the stream GET"));
    device->startStopLiveviewFetch(true);
    QVERIFY(lqtest::waitFor([device] { return !device->lvFrame().empty(); }, lqtest::scaled(15000),
                            "a published frame"));
    const cv::Mat frame = device->lvFrame();
    QCOMPARE(frame.cols, 320);
    QCOMPARE(frame.rows, 240);
    QCOMPARE(frame.type(), CV_8UC3);
    // The colours are the simulator's picture (published as RGB).
    const QByteArray jpeg = SimSony::testJpeg(320, 240, 0);
    // The matrix wraps the JPEG bytes without copying them, so the byte array must outlive the
    // decoding. The cast only satisfies the constructor, as imdecode just reads.
    cv::Mat expected = cv::imdecode(cv::Mat(1, jpeg.size(), CV_8UC1, const_cast<char*>(jpeg.constData())),
                                    cv::IMREAD_COLOR);
    cv::cvtColor(expected, expected, cv::COLOR_BGR2RGB);
    // OpenCV evaluates the abs of a difference as absdiff. Subtracting into an 8-bit matrix first
    // would cut negative differences to 0 and hide pixels that are too dark. The mean is taken per
    // channel, so swapped colours are noticed too.
    const cv::Scalar difference = cv::mean(cv::abs(frame - expected));
    for (int c = 0; c < 3; ++c)
        QVERIFY2(difference[c] < 2.0, qPrintable(QString::number(difference[c])));

    // A click in the middle of the picture, shown in a wider item.
    device->setLvMouseClick(400.0, 240.0, 200, 120);
    QVERIFY(lqtest::waitFor([device] { return device->isPerformingAf(); }, lqtest::scaled(10000), "the touch AF"));
    QJsonArray touch;
    for (const SimSony::LoggedRequest& r : m_sim->log()) {
        if (r.method == QLatin1String("setTouchAFPosition"))
            touch = r.params;
    }
    // In the 400 x 240 item the picture is 320 wide with a border of 40 on each side, so x = 200
    // lies at (200 - 40) / 320, the middle. The driver keeps this as 500 of 1000 and sends the
    // camera percent, 50.0.
    QCOMPARE(touch, (QJsonArray{50.0, 50.0}));
    QCOMPARE(device->touchAfX(), 500);
    QVERIFY(device->deviceSettings()->afBeforeCapture());

    const int start = m_sim->log().size();
    device->changeLiveviewMode(false);
    QVERIFY(lqtest::waitFor([device] { return !device->isPerformingAf(); }, lqtest::scaled(10000),
                            "the touch AF to be cancelled"));
    const QStringList methods = methodsFrom(start);
    // indexOf gives -1 for a missing method, and the next comparison would pass against that. The
    // stop must be known to be in the log before the order is compared.
    QVERIFY(methods.indexOf(QStringLiteral("stopLiveview")) >= 0);
    QVERIFY(methods.indexOf(QStringLiteral("cancelTouchAFPosition")) > methods.indexOf(QStringLiteral("stopLiveview")));
    QVERIFY(!device->deviceSettings()->afBeforeCapture());
    QVERIFY(lqtest::waitFor([device] { return !device->sonyCommunicator()->isLvFetchActive(); },
                            lqtest::scaled(10000), "the stream to close"));
}

// A stream whose pictures, 159 bytes each, claim 14,000 x 14,000 pixels:
// dropped before anything is decoded, with one log line for the whole
// stream, while the event poll goes on; good pictures show again after.
void TestSonyRpcCapture::overclaimingFramesDroppedWithOneLine()
{
    m_sim->setStreamFormat(320, 240, 30);
    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    device->changeLiveviewMode(true);
    QVERIFY(lqtest::waitFor([device] { return device->isLiveviewStarted(); }, lqtest::scaled(10000),
                            "the camera to report live view"));
    device->startStopLiveviewFetch(true);
    QVERIFY(lqtest::waitFor([device] { return !device->lvFrame().empty(); }, lqtest::scaled(15000),
                            "a published frame"));

    // The counter starts after a good frame has been shown, so only lines caused by what follows
    // are counted.
    lqtest::LogCounter lines(QStringLiteral("live-view frames dropped"));
    const qint64 emptyBefore = device->lvStats().droppedEmpty;
    const int polls = m_sim->count(QStringLiteral("getEvent"));
    m_sim->setStreamJpeg(SimLiveView::overclaimingJpeg());
    const quint64 sent = m_sim->streamPacketsSent();
    // More than 60 packets must go out but only more than 5 drops are asked for, so the result
    // does not hang on how many of the packets the driver takes up.
    QVERIFY(lqtest::waitFor([&] { return m_sim->streamPacketsSent() > sent + 60; }, lqtest::scaled(20000),
                            "the overclaiming pictures sent"));
    QVERIFY(lqtest::waitFor([&] { return device->lvStats().droppedEmpty > emptyBefore + 5; },
                            lqtest::scaled(20000), "the overclaiming pictures dropped"));
    QVERIFY(lqtest::waitFor([&] { return m_sim->count(QStringLiteral("getEvent")) > polls; }, lqtest::scaled(20000),
                            "the event poll going on"));
    QCOMPARE(lines.count(), 1);

    m_sim->setStreamJpeg(QByteArray());
    const qint64 published = device->lvStats().published;
    QVERIFY(lqtest::waitFor([&] { return device->lvStats().published > published; }, lqtest::scaled(15000),
                            "a good frame again"));
    // The return to good pictures must not bring a second line either. It is checked before live
    // view is stopped, while the same stream is still running.
    QCOMPARE(lines.count(), 1);
    device->changeLiveviewMode(false);
    QVERIFY(lqtest::waitFor([device] { return !device->sonyCommunicator()->isLvFetchActive(); },
                            lqtest::scaled(10000), "the stream to close"));
}

// The expected values are thousandths of the picture, which is fitted into the item and centred. A
// click on the border counts as the nearest edge.
void TestSonyRpcCapture::clickTable_data()
{
    QTest::addColumn<double>("itemWidth");
    QTest::addColumn<double>("itemHeight");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("placed");
    QTest::addColumn<int>("fx");
    QTest::addColumn<int>("fy");
    // A 640 x 480 picture in each.
    QTest::newRow("centre, wider item") << 800.0 << 480.0 << 400 << 240 << true << 500 << 500;
    // In an 800 x 480 item the picture is 640 wide with 80 free on each side. x = 20 would be (20
    // - 80) / 640, below zero, and becomes 0; x = 790 in the next row would be 710 / 640 and
    // becomes 1000.
    QTest::newRow("left border") << 800.0 << 480.0 << 20 << 240 << true << 0 << 500;
    QTest::newRow("right border") << 800.0 << 480.0 << 790 << 0 << true << 1000 << 0;
    // Here the width limits the size: the picture is 640 x 480 with bands of 80 above and below. y
    // = 320 gives (320 - 80) / 480 = 500 thousandths, while y = 10 in the next row falls in the
    // upper band and becomes 0.
    QTest::newRow("square item, width taken") << 640.0 << 640.0 << 320 << 320 << true << 500 << 500;
    QTest::newRow("square item, band above") << 640.0 << 640.0 << 160 << 10 << true << 250 << 0;
    QTest::newRow("quarter") << 640.0 << 480.0 << 160 << 360 << true << 250 << 750;
    // An item without width or height has no place for a picture, so the function must return
    // false; the last two columns are not looked at then.
    QTest::newRow("zero width") << 0.0 << 480.0 << 10 << 10 << false << 0 << 0;
    QTest::newRow("zero height") << 640.0 << 0.0 << 10 << 10 << false << 0 << 0;
}

void TestSonyRpcCapture::clickTable()
{
    QFETCH(double, itemWidth);
    QFETCH(double, itemHeight);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(bool, placed);
    QFETCH(int, fx);
    QFETCH(int, fy);
    // No valid result is -1, so a function that returned true without filling in the position
    // would fail the comparison.
    int gotX = -1;
    int gotY = -1;
    QCOMPARE(SonyRpcDevice::clickToTouchAf(itemWidth, itemHeight, x, y, 640, 480, &gotX, &gotY), placed);
    if (!placed)
        return;
    QCOMPARE(gotX, fx);
    QCOMPARE(gotY, fy);
}

void TestSonyRpcCapture::touchAfAroundWrite()
{
    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    device->changeLvFocus(250, 750);
    QVERIFY(lqtest::waitFor([device] { return device->isPerformingAf(); }, lqtest::scaled(10000), "the touch AF"));
    const int start = m_sim->log().size();
    bool written = false;
    // The write runs on the device's thread and the blocking call returns after it, so the whole
    // exchange is in the log when it is copied below.
    onDevice([&] { written = device->writeProperty(device->apertureProperty(), QStringLiteral("8.0")); });
    QVERIFY(written);
    const QList<SimSony::LoggedRequest> log = m_sim->log();
    QStringList order;
    for (int i = start; i < log.size(); ++i) {
        // The long poll may come back in between.
        if (log.at(i).method == QLatin1String("getEvent") && log.at(i).params == QJsonArray{true})
            continue;
        order.append(log.at(i).method);
        if (log.at(i).method == QLatin1String("setTouchAFPosition"))
            QCOMPARE(log.at(i).params, (QJsonArray{25.0, 75.0}));
        if (log.at(i).method == QLatin1String("getEvent"))
            QCOMPARE(log.at(i).params, QJsonArray{false});
    }
    // The touch AF is given back before the new state is read.
    QCOMPARE(order, (QStringList{QStringLiteral("cancelTouchAFPosition"), QStringLiteral("setFNumber"),
                                 QStringLiteral("setTouchAFPosition"), QStringLiteral("getEvent")}));
    // The focus point set before the write is active again: 250 and 750 thousandths were sent once
    // more as 25.0 and 75.0 percent.
    QVERIFY(device->isPerformingAf());
}

void TestSonyRpcCapture::zoom_data()
{
    QTest::addColumn<int>("amount");
    QTest::addColumn<QJsonArray>("params"); // empty: nothing sent
    QTest::newRow("in") << 1 << QJsonArray{QStringLiteral("in"), QStringLiteral("1shot")};
    QTest::newRow("out") << -3 << QJsonArray{QStringLiteral("out"), QStringLiteral("1shot")};
    QTest::newRow("none") << 0 << QJsonArray();
}

void TestSonyRpcCapture::zoom()
{
    QFETCH(int, amount);
    QFETCH(QJsonArray, params);
    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    // Only the sign of the amount decides: -3 sends a single "out" step, just as 1 sends a single
    // "in". The 7 does not show up in the request.
    device->changeLvZoomRatio(7, amount);
    // For the row with amount 0 this barrier gives meaning to the count of 0, as a request made on
    // the device's thread would be logged by now.
    onDevice([] {});
    QJsonArray sent;
    int calls = 0;
    for (const SimSony::LoggedRequest& r : m_sim->log()) {
        if (r.method == QLatin1String("actZoom")) {
            sent = r.params;
            ++calls;
        }
    }
    QCOMPARE(calls, params.isEmpty() ? 0 : 1);
    QCOMPARE(sent, params);
    if (amount > 0)
        QVERIFY(lqtest::waitFor([device] { return device->lvZoomValue() == 25; }, lqtest::scaled(10000),
                                "the zoom position from the event feed"));
}

void TestSonyRpcCapture::stillMovie_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("recording");
    QTest::addColumn<QString>("written"); // empty: nothing written
    QTest::newRow("still to movie") << QStringLiteral("still") << false << QStringLiteral("movie");
    QTest::newRow("movie to still") << QStringLiteral("movie") << false << QStringLiteral("still");
    QTest::newRow("while recording") << QStringLiteral("movie") << true << QString();
}

void TestSonyRpcCapture::stillMovie()
{
    QFETCH(QString, mode);
    QFETCH(bool, recording);
    QFETCH(QString, written);
    m_sim->setValue(QStringLiteral("shootMode"), mode);
    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    // The driver chooses the new mode from the one it knows, so it must have the row's mode before
    // the switch is asked for. The property can still be null here, hence the test of the pointer.
    QVERIFY(lqtest::waitFor(
        [device, mode] {
            SonyRpcProperty* p = device->sonyProperty(SonyRpcDevice::ShootMode);
            return p && p->currentValue().toString() == mode;
        },
        lqtest::scaled(10000), "the shoot mode"));
    if (recording) {
        device->startStopMovieRecording(true);
        QVERIFY(lqtest::waitFor([device] { return device->isMovieRecordingStarted(); }, lqtest::scaled(10000),
                                "the recording"));
    }
    // The argument is true in all three rows, yet the second one goes from movie to still: the
    // call switches away from the current mode. While a recording runs it writes nothing.
    device->changeMovieRecordingMode(true);
    onDevice([] {});
    QJsonArray sent;
    for (const SimSony::LoggedRequest& r : m_sim->log()) {
        if (r.method == QLatin1String("setShootMode"))
            sent = r.params;
    }
    QCOMPARE(sent, written.isEmpty() ? QJsonArray() : QJsonArray{written});
    if (!written.isEmpty())
        QCOMPARE(m_sim->value(QStringLiteral("shootMode")).toString(), written);
}

void TestSonyRpcCapture::movieRecording()
{
    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    // In still mode the camera refuses: nothing changes.
    device->startStopMovieRecording(true);
    onDevice([] {});
    // The start is sent in still mode too and the refusal is left to the camera. The recording
    // state must stay off after it.
    QCOMPARE(m_sim->count(QStringLiteral("startMovieRec")), 1);
    QVERIFY(!device->isMovieRecordingStarted());

    m_sim->setValue(QStringLiteral("shootMode"), QStringLiteral("movie"));
    QVERIFY(lqtest::waitFor([device] { return device->isLiveviewMovieMode(); }, lqtest::scaled(10000),
                            "movie mode"));
    device->startStopMovieRecording(true);
    QVERIFY(lqtest::waitFor([device] { return device->isMovieRecordingStarted(); }, lqtest::scaled(10000),
                            "the recording"));
    device->startStopMovieRecording(false);
    QVERIFY(lqtest::waitFor([device] { return !device->isMovieRecordingStarted(); }, lqtest::scaled(10000),
                            "the end of the recording"));
    QCOMPARE(m_sim->count(QStringLiteral("stopMovieRec")), 1);
}

// The pages are requests of at most 100 entries, the last one cut to the rest: 250 gives 100, 100
// and 50. In the last row ten pages bring entries and the eleventh is empty; going by the claim
// alone would take a million requests.
void TestSonyRpcCapture::contentsListing_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("pages"); // cnt of each getContentList
    QTest::newRow("three pages") << 250 << QList<int>{100, 100, 50};
    QTest::newRow("one page") << 7 << QList<int>{7};
    QTest::newRow("no source") << 0 << QList<int>();
    // A claim far beyond what the camera holds: the listing stops when a
    // page comes back empty.
    QTest::newRow("claims too many") << 100000000 << QList<int>{100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
}

void TestSonyRpcCapture::contentsListing()
{
    QFETCH(int, count);
    QFETCH(QList<int>, pages);
    m_sim->setContentCount(count);
    QVERIFY(startCamera());
    SonyRpcDevice* device = m_run->device();
    const int start = m_sim->log().size();
    device->changeHostMode(true);
    QVERIFY(lqtest::waitFor([device] { return device->isHostModeEnabled(); }, lqtest::scaled(10000),
                            "contents transfer"));
    // The listing runs right after the event that switched the mode.
    onDevice([] {});
    QList<int> asked;
    QList<int> starts;
    // The checks inside the loop are skipped when no such request was logged, so the flag is
    // needed to show that the source list was asked for at all, also in the row without a source.
    bool sawSourceList = false;
    const QList<SimSony::LoggedRequest> log = m_sim->log();
    for (int i = start; i < log.size(); ++i) {
        const SimSony::LoggedRequest& r = log.at(i);
        if (r.method == QLatin1String("setCameraFunction"))
            QCOMPARE(r.params, QJsonArray{QStringLiteral("Contents Transfer")});
        if (r.method == QLatin1String("getSourceList")) {
            sawSourceList = true;
            QCOMPARE(r.path, QStringLiteral("/sony/avContent"));
            const QJsonArray storage{QJsonObject{{QStringLiteral("scheme"), QStringLiteral("storage")}}};
            QCOMPARE(r.params, storage);
        }
        if (r.method == QLatin1String("getContentList")) {
            const QJsonObject p = r.params.at(0).toObject();
            asked.append(p.value(QStringLiteral("cnt")).toInt());
            starts.append(p.value(QStringLiteral("stIdx")).toInt());
            QCOMPARE(p.value(QStringLiteral("sort")).toString(), QStringLiteral("ascending"));
            QCOMPARE(r.version, QStringLiteral("1.3"));
        }
    }
    QVERIFY(sawSourceList);
    QCOMPARE(asked, pages);
    // The start index moves on by the full page size, for example 0, 100 and 200 for 250 entries,
    // so pages neither overlap nor leave a gap.
    for (int i = 0; i < starts.size(); ++i)
        QCOMPARE(starts.at(i), i * 100);
    QStringList sources;
    // The list belongs to the device's thread and is copied there. It must be empty when the
    // camera offers no source.
    onDevice([&] { sources = device->contentSources(); });
    QCOMPARE(sources, count > 0 ? QStringList{QStringLiteral("storage:memoryCard1")} : QStringList());

    device->changeHostMode(false);
    QVERIFY(lqtest::waitFor([device] { return !device->isHostModeEnabled(); }, lqtest::scaled(10000),
                            "remote shooting again"));
}

LQ_TEST_MAIN_CORE(TestSonyRpcCapture)
#include "tst_sonyrpccapture.moc"
