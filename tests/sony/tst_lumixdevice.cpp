// The Panasonic Wi-Fi driver through a test transport (the program itself
// cannot reach such a camera) against a simulated camera on loopback: the
// request texts, the start sequence, the lens poll, the release, the live-view
// datagrams decoded into published frames, and the driver the factory makes.

#include "camerarun.h"
#include "logcounter.h"
#include "lqtest.h"
#include "simliveview.h"
#include "simobjectstore.h"
#include "lumixtesttransport.h"
#include "simlumix.h"
#include "simsony.h"

#include "device/dslrbuffer.h"
#include "device/lvdata.h"
#include "device/dslrdevicediscovery.h"
#include "device/dslrpropertybase.h"
#include "picturefile/jpegcodec.h"
#include "lumix/lumixcommand.h"
#include "lumix/lumixdevice.h"
#include "lumix/lumixproperty.h"

#include <QPointer>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <memory>

using namespace sonytest;

// Every test gets a fresh save folder, simulated camera and driver run from init(). Tests that
// need a working driver call startCamera() themselves; the others check the command texts, the
// datagram parsing or the factory without starting a driver. The driver lives on another thread,
// so the tests wait for a state with a scaled time limit instead of expecting it right after a
// call.
class TestLumixDevice : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void setCommand_data();
    void setCommand();
    void setQueryOrder();
    void datagrams_data();
    void datagrams();
    void startSequenceAndLiveview();
    void overclaimingDatagramsDroppedWithOneLine();
    void backlogSkippedToTheNewestPicture();
    void lensPoll_data();
    void lensPoll();
    void release();
    void factoryMakesLumixDevice();

private:
    bool startCamera();

    // Members are destroyed in reverse order, so the run goes before the simulator it talks to and
    // the folder goes last, as in cleanup().
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimLumix> m_sim;
    std::unique_ptr<lqtest::CameraRunOf<LumixDevice>> m_run;
};

void TestLumixDevice::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The settings have to point at the new folder before a driver is made.
    lqtest::prepareCameraSettings(m_dir->path());
    m_sim = std::make_unique<SimLumix>();
    QVERIFY(m_sim->start());
    m_run = std::make_unique<lqtest::CameraRunOf<LumixDevice>>();
}

void TestLumixDevice::cleanup()
{
    // The driver is stopped while the simulated camera can still answer it. The run is null when
    // init() ended early. If the stop fails, QVERIFY returns at once and the resets below are not
    // reached.
    if (m_run)
        QVERIFY(m_run->stop());
    m_run.reset();
    m_sim.reset();
    m_dir.reset();
}

// Needs the simulator running, since its port is chosen only at start.
bool TestLumixDevice::startCamera()
{
    auto* transport = new LumixTestTransport(QHostAddress::LocalHost, m_sim->port());
    if (!lqtest::startTransport(transport, QStringLiteral("lumix test transport"), 10000,
                                QStringLiteral("the Lumix transport to start")))
        return false;
    // The wait can also end because the driver gave up, so initialised() is asked as well.
    return m_run->start(new LumixDevice(transport), 60000, QStringLiteral("the Lumix camera to start"))
           && m_run->initialised();
}

// Empty types and values must leave no trace in the query: the lens row has no "value=" and the
// state row is the mode alone. The stored kinds are written as plain numbers, so a renumbered
// constant shows up as a failure.
void TestLumixDevice::setCommand_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("storedKind");
    QTest::newRow("start stream") << int(LUMIX_STARTSTREAM) << QString() << QStringLiteral("49152")
                                  << QStringLiteral("mode=startstream&value=49152") << 3;
    QTest::newRow("release") << int(LUMIX_CAMCMD) << QString() << QStringLiteral("capture")
                             << QStringLiteral("mode=camcmd&value=capture") << 5;
    QTest::newRow("lens") << int(LUMIX_GETINFO) << QStringLiteral("lens") << QString()
                          << QStringLiteral("mode=getinfo&type=lens") << 2;
    QTest::newRow("state") << int(LUMIX_GETSTATE) << QString() << QString() << QStringLiteral("mode=getstate") << 1;
    QTest::newRow("access") << int(LUMIX_ACCCTRL) << QStringLiteral("req_acc") << QString()
                            << QStringLiteral("mode=accctrl&type=req_acc") << 9;
    // A kind outside the table leaves the request as it was.
    QTest::newRow("kind 10") << 10 << QStringLiteral("x") << QStringLiteral("y") << QStringLiteral("mode=getstate") << 0;
    QTest::newRow("kind 0") << 0 << QString() << QString() << QStringLiteral("mode=getstate") << 0;
}

void TestLumixDevice::setCommand()
{
    QFETCH(int, kind);
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(QString, query);
    QFETCH(int, storedKind);
    LumixCommand command(QStringLiteral("cam.cgi"));
    QCOMPARE(command.commandKind(), 0);
    // Gives the rejected kinds a request to leave alone. For kind 10 the query stays
    // "mode=getstate" although a type and a value were passed, while commandKind() falls from 1
    // back to 0, the same as in a new command.
    command.setCommand(LUMIX_GETSTATE);
    command.setCommand(kind, type, value);
    QCOMPARE(command.query().toString(), query);
    QCOMPARE(command.commandKind(), storedKind);
    QCOMPARE(command.path(), QStringLiteral("cam.cgi"));
}

// Pins the order of the items, which the simulator's log comparisons rely on as whole strings.
void TestLumixDevice::setQueryOrder()
{
    LumixCommand command(QStringLiteral("cam.cgi"));
    command.setQuery(QStringLiteral("setsetting"), QStringLiteral("t"), QStringLiteral("v"), QStringLiteral("w"));
    QCOMPARE(command.query().toString(), QStringLiteral("mode=setsetting&type=t&value=v&value2=w"));
    QCOMPARE(command.mode(), QStringLiteral("setsetting"));
    QCOMPARE(command.value2(), QStringLiteral("w"));
    QVERIFY(command.replyText().isEmpty());
    // The same command is used again on purpose: "t" and "v" of the first call must be gone, and
    // value2 must appear even when type and value are left out.
    command.setQuery(QStringLiteral("getstate"), QString(), QString(), QStringLiteral("w"));
    QCOMPARE(command.query().toString(), QStringLiteral("mode=getstate&value2=w"));
}

// The expected offset is 32 plus the extension: 16 gives 48, and the largest length one byte can
// hold, 255, gives 287.
void TestLumixDevice::datagrams_data()
{
    QTest::addColumn<int>("extension");
    QTest::addColumn<int>("cut");      // bytes taken off the end; -1: only the header
    QTest::addColumn<int>("offset");   // -1: no picture
    QTest::newRow("no extension") << 0 << 0 << 32;
    QTest::newRow("16-byte extension") << 16 << 0 << 48;
    QTest::newRow("255-byte extension") << 255 << 0 << 287;
    QTest::newRow("header only") << 16 << -1 << -1;
    // A cut of -2 leaves 31 bytes, so byte 31, which holds the extension length, is not there to
    // be read.
    QTest::newRow("shorter than the header") << 0 << -2 << -1;
}

void TestLumixDevice::datagrams()
{
    QFETCH(int, extension);
    QFETCH(int, cut);
    QFETCH(int, offset);
    const QByteArray jpeg = lqsim::SimSony::testJpeg(64, 48, 1);
    QByteArray datagram = SimLumix::datagram(jpeg, extension);
    // With an extension of 16 this leaves 48 bytes: the offset would equal the size, with no
    // picture behind it, so -1 is expected.
    if (cut == -1)
        datagram.truncate(32 + extension);
    else if (cut == -2)
        datagram.truncate(31);
    QCOMPARE(LumixDevice::datagramJpegOffset(datagram.constData(), datagram.size()), offset);
    if (offset < 0)
        return;
    // Decoding from the offset shows that a JPEG really begins there, which the number alone does
    // not.
    cv::Mat picture;
    QVERIFY(jpegcodec::decode(reinterpret_cast<const uchar*>(datagram.constData()) + offset, datagram.size() - offset,
                              picture, jpegcodec::Request::liveView()));
    QCOMPARE(picture.cols, 64);
    QCOMPARE(picture.rows, 48);
}

void TestLumixDevice::startSequenceAndLiveview()
{
    // An extension makes the driver read the length byte: taking the picture at a fixed 32 would
    // land in the filler. It is set before the start because the stream begins during it.
    m_sim->setHeaderExtension(16);
    QVERIFY(startCamera());
    LumixDevice* device = m_run->device();
    const QString id = LumixDevice::clientIdentity();
    QCOMPARE(id.size(), 36);
    QCOMPARE(id, id.toUpper());
    const QStringList expected{
        QStringLiteral("mode=accctrl&type=req_acc&value=%1&value2=qLumenquarters").arg(id),
        QStringLiteral("mode=setsetting&type=device_name&value=qLumenquarters"),
        QStringLiteral("mode=getsetting&type=pa"),
        QStringLiteral("mode=getinfo&type=capability"),
        QStringLiteral("mode=getinfo&type=allmenu"),
        QStringLiteral("mode=getinfo&type=curmenu"),
        QStringLiteral("mode=getinfo&type=lens"),
        QStringLiteral("mode=getstate"),
        QStringLiteral("mode=camcmd&value=playmode"),
        QStringLiteral("mode=camcmd&value=recmode"),
        QStringLiteral("mode=startstream&value=49152"),
        QStringLiteral("mode=getstate"),
    };
    // Only the first 12 queries are compared, as the driver's polling keeps adding more behind
    // them.
    QCOMPARE(m_sim->queries().mid(0, expected.size()), expected);
    QVERIFY(device->isLiveviewStarted());
    // The two properties are there and stay empty.
    QVERIFY(device->shutterSpeedProperty());
    QVERIFY(device->apertureProperty());
    QCOMPARE(device->shutterSpeedProperty()->propertyKind(), quint8(DslrPropertyBase::PROPERTY_LUMIX));
    QVERIFY(device->shutterSpeedProperty()->values().isEmpty());
    // An invalid value and an empty text both count as empty.
    QVERIFY(!device->apertureProperty()->currentValue().isValid()
            || device->apertureProperty()->currentValue().toString().isEmpty());

    // The camera is already streaming by now; this makes the driver fetch what arrives.
    device->startStopLiveviewFetch(true);
    QVERIFY(lqtest::waitFor([device] { return !device->lvFrame().empty(); }, lqtest::scaled(15000),
                            "a frame from the datagrams"));
    // 320 x 240 is the size of the simulator's own picture.
    QCOMPARE(device->lvFrame().cols, 320);
    QCOMPARE(device->lvFrame().rows, 240);

    device->changeLiveviewMode(false);
    QVERIFY(lqtest::waitFor([device] { return !device->isLiveviewStarted(); }, lqtest::scaled(10000),
                            "live view off"));
    const QStringList queries = m_sim->queries();
    // indexOf() gives -1 when the query was never sent, so the check also catches a missing stop.
    const int stop = queries.indexOf(QStringLiteral("mode=stopstream"));
    QVERIFY(stop > 0);
    // value() returns an empty string past the end of the list, so a missing query fails the
    // comparison instead of reading out of range.
    QCOMPARE(queries.value(stop + 1), QStringLiteral("mode=camcmd&value=playmode"));
}

// Datagrams whose pictures, 159 bytes each, claim 14,000 x 14,000 pixels:
// dropped before anything is decoded, with one log line for the whole
// stream, while the camera's state poll goes on; good pictures show again.
void TestLumixDevice::overclaimingDatagramsDroppedWithOneLine()
{
    QVERIFY(startCamera());
    LumixDevice* device = m_run->device();
    QVERIFY(device->isLiveviewStarted());
    device->startStopLiveviewFetch(true);
    // A good frame first, so that the drops counted later come from the changed picture and not
    // from a stream that never worked.
    QVERIFY(lqtest::waitFor([device] { return !device->lvFrame().empty(); }, lqtest::scaled(15000),
                            "a frame from the datagrams"));

    lqtest::LogCounter lines(QStringLiteral("live-view frames dropped"));
    const qint64 emptyBefore = device->lvStats().droppedEmpty;
    const int polls = m_sim->queries().size();
    m_sim->setStreamJpeg(lqsim::SimLiveView::overclaimingJpeg());
    // At one datagram every 20 ms, more than 20 drops take roughly half a second. That many are
    // needed to tell one line per stream from one line per picture.
    QVERIFY(lqtest::waitFor([&] { return device->lvStats().droppedEmpty > emptyBefore + 20; },
                            lqtest::scaled(20000), "the overclaiming pictures dropped"));
    QVERIFY(lqtest::waitFor([&] { return m_sim->queries().size() > polls; }, lqtest::scaled(20000),
                            "the camera's poll going on"));
    QCOMPARE(lines.count(), 1);

    // An empty array puts the simulator back to its own picture.
    m_sim->setStreamJpeg(QByteArray());
    const qint64 published = device->lvStats().published;
    QVERIFY(lqtest::waitFor([&] { return device->lvStats().published > published; }, lqtest::scaled(15000),
                            "a good frame again"));
    // Recovering must not add a line either.
    QCOMPARE(lines.count(), 1);
}

// Pictures that wait in the socket while nothing fetches them (the fetch
// slows down while pictures cannot be shown) are let go in favour of the
// newest: live view shows what the camera sees now, not a queue of the
// past taken one picture per fetch.
void TestLumixDevice::backlogSkippedToTheNewestPicture()
{
    QVERIFY(startCamera());
    LumixDevice* device = m_run->device();
    device->startStopLiveviewFetch(true);
    // The width tells the pictures apart: 320 is the simulator's own, 160 the one set later.
    QVERIFY(lqtest::waitFor([device] { return device->lvFrame().cols == 320; }, lqtest::scaled(15000),
                            "a frame from the datagrams"));
    device->startStopLiveviewFetch(false);
    const quint64 stopped = m_sim->datagramsSent();
    // 40 datagrams are about 0.8 s of stream, all sent while the driver is not fetching.
    QVERIFY(lqtest::waitFor([&] { return m_sim->datagramsSent() >= stopped + 40; }, lqtest::scaled(15000),
                            "pictures waiting in the socket"));
    m_sim->setStreamJpeg(lqsim::SimFixtures::jpeg(160, 120, 7));
    const quint64 switched = m_sim->datagramsSent();
    // Two more, because the switch can fall between the simulator copying the old picture and
    // counting it as sent. The first new count may then still be the old picture, but the second
    // is surely the new one.
    QVERIFY(lqtest::waitFor([&] { return m_sim->datagramsSent() >= switched + 2; }, lqtest::scaled(15000),
                            "the new picture sent"));
    const qint64 published = device->lvStats().published;
    device->startStopLiveviewFetch(true);
    QVERIFY(lqtest::waitFor([device] { return device->lvFrame().cols == 160; }, lqtest::scaled(15000),
                            "the newest picture shown"));
    // Taking the backlog one by one would publish some 40 old pictures first. The limit of 2
    // leaves room for the newest and one more.
    QVERIFY2(device->lvStats().published - published <= 2,
             qPrintable(QStringLiteral("%1 pictures shown before the newest")
                            .arg(device->lvStats().published - published)));
}

// Only an answer starting with a small "ok" replaces the lens text; after the others the earlier
// text must stand.
void TestLumixDevice::lensPoll_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("taken");
    QTest::newRow("ok") << QStringLiteral("ok,0x0002,LUMIX G 25/F1.7") << true;
    QTest::newRow("capital OK") << QStringLiteral("OK,0x0002,LUMIX G 25/F1.7") << false;
    QTest::newRow("error") << QStringLiteral("err_busy") << false;
}

void TestLumixDevice::lensPoll()
{
    QFETCH(QString, answer);
    QFETCH(bool, taken);
    QVERIFY(startCamera());
    LumixDevice* device = m_run->device();
    QString before;
    // Read on the device's own thread, where the polls are handled, so the text cannot change
    // during the copy.
    QMetaObject::invokeMethod(device, [&] { before = device->lensInfo(); }, Qt::BlockingQueuedConnection);
    QVERIFY(before.startsWith(QLatin1String("ok,")));
    m_sim->setLensAnswer(answer);
    // Counted after the new answer is set. The simulator logs a lens query and picks its answer
    // under one lock, so each query beyond this count gets the new text. Waiting for a second one
    // gives the driver time to take in the first reply.
    const int asked = m_sim->queries().count(QStringLiteral("mode=getinfo&type=lens"));
    // Two more polls have surely seen the new answer.
    QVERIFY(lqtest::waitFor(
        [&] { return m_sim->queries().count(QStringLiteral("mode=getinfo&type=lens")) >= asked + 2; },
        lqtest::scaled(10000), "lens polls"));
    QString after;
    QMetaObject::invokeMethod(device, [&] { after = device->lensInfo(); }, Qt::BlockingQueuedConnection);
    QCOMPARE(after, taken ? answer : before);
}

void TestLumixDevice::release()
{
    QVERIFY(startCamera());
    LumixDevice* device = m_run->device();
    // Marks the end of the start sequence, whose "playmode" and "recmode" are camcmd queries too
    // and would spoil the list below.
    const int start = m_sim->queries().size();
    device->performCapture(0);
    // The cancel is expected last, so once it is logged the list can be checked.
    QVERIFY(lqtest::waitFor(
        [&] { return m_sim->queries().mid(start).contains(QStringLiteral("mode=camcmd&value=capture_cancel")); },
        lqtest::scaled(10000), "the release"));
    QStringList releases;
    // State and lens polls may fall in between, so only the camcmd queries are kept. The exact
    // comparison then fails on a swapped, repeated or extra command.
    for (const QString& q : m_sim->queries().mid(start)) {
        if (q.startsWith(QLatin1String("mode=camcmd")))
            releases.append(q);
    }
    QCOMPARE(releases, (QStringList{QStringLiteral("mode=camcmd&value=capture"),
                                    QStringLiteral("mode=camcmd&value=capture_cancel")}));
    // Nothing reports the end of the exposure: the capture does not stay.
    QVERIFY(lqtest::waitFor([device] { return !device->isPerformingCapture(); }, lqtest::scaled(10000),
                            "the capture state to clear"));
}

void TestLumixDevice::factoryMakesLumixDevice()
{
    // The transport is never started, so port 1 is not contacted. Its USB ids are set only in
    // startConnection(), so the factory has to choose the driver without them.
    auto* transport = new LumixTestTransport(QHostAddress::LocalHost, 1);
    DslrDeviceBase* device = DslrDeviceDiscovery::newDeviceFor(transport);
    QVERIFY(qobject_cast<LumixDevice*>(device));
    QCOMPARE(device->communicator(), static_cast<DslrCommunicatorBase*>(transport));
    delete device;
}

LQ_TEST_MAIN_CORE(TestLumixDevice)
#include "tst_lumixdevice.moc"
