// The Canon driver against the simulated Canon camera through an in-process
// transport that can call itself USB, the relay or PTP/IP: the session and
// close sequences of each, the event records and their edge cases (as one
// table of record lists), the battery re-read on a clock the test turns,
// pictures taken on the body, pushed pictures taken in pieces or declined,
// a capture over PTP/IP that comes back to the program either way, exposure
// ramping, and hostile records. The records are also cut up alone
// (CanonEventParser), without a camera.

#include "camerarun.h"
#include "lqtest.h"
#include "simbridge.h"
#include "uprightthumb.h"

#include "automation/dslrlrtimelapse.h"
#include "device/dslrbuffer.h"
#include "device/dslrdevicesettings.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "ptp/canon/canoneventparser.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpproperty.h"
#include "core/dslrsettings.h"

#include "simcamera.h"
#include "simptpipserver.h"
#include "simwire.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <memory>

using namespace lqsim;
using lqtest::fileBytes;

namespace {

// The size word counts its own eight header bytes: a value record with 8 payload bytes says 16,
// and rec(0, {}) gives the 8-byte end record. The size here is correct by construction, so rows
// that need a wrong one write the words with u32s instead.
QByteArray rec(quint32 type, const QByteArray& payload)
{
    SimWriter w;
    w.u32(quint32(8 + payload.size())).u32(type).bytes(payload);
    return w.data();
}

// Serves for payloads and also for whole malformed records, where the first word is the false size
// and the second the record type.
QByteArray u32s(const QVector<quint32>& values)
{
    SimWriter w;
    for (quint32 v : values)
        w.u32(v);
    return w.data();
}

// The 16-bit property code goes out as a full 32-bit word, followed by the value, so the record is
// 16 bytes long.
QByteArray value(quint16 code, quint32 v)
{
    return rec(0xC189, u32s({code, v}));
}

QByteArray state(quint32 type, quint32 s)
{
    return rec(type, u32s({s}));
}

// The on-screen information with blocks 0x1 (release state) and 0x40
// (exposure indicator at offset 2).
QByteArray shootingInfo(quint16 release, quint8 indicator)
{
    SimWriter w;
    // The words are a leading 0, then the mask 0x41, which is 0x40 | 0x1. Block 0x1 is only the
    // two bytes of the release state; the next seven are block 0x40, so zeros(2) is its beginning
    // and not padding, and the indicator lands at its offset 2.
    w.u32(0).u32(0x41).u16(release).zeros(2).u8(indicator).zeros(4);
    return rec(0xC1A5, w.data());
}

// An event list as it comes back: the container header, then the records.
QByteArray list(const QByteArray& records)
{
    // The parser and parseEventRecords both take the answer with its container header still on, so
    // empty `records` give a list that is a header and nothing more.
    return usbContainer(DataBlock, 0x9116, 1, records);
}

// Codes are padded to four hex digits and parameters are bare hex: 0x9114 with {5} reads
// "9114(5)", and 0x902F without parameters reads "902f()". initialisationOverPtpIp compares
// against such literals, so a change of format breaks it.
QString describe(quint16 code, const QVector<quint32>& params)
{
    QStringList p;
    for (quint32 v : params)
        p << QString::number(v, 16);
    return QStringLiteral("%1(%2)").arg(code, 4, 16, QLatin1Char('0')).arg(p.join(QLatin1Char(',')));
}

// Only the code and the parameters enter the text. Two 0x9110 writes of different properties
// therefore read alike; writesOf tells them apart by their data block.
QString describe(const SimOpRecord& r)
{
    return describe(r.code, r.params);
}

struct Op
{
    quint16 code;
    QVector<quint32> params;
    // When true, `params` is left out of the comparison and only the code has to match.
    bool anyParams;
};
Op op(quint16 code) { return {code, {}, true}; }
// An empty list passed here demands that the operation had no parameters, unlike the overload
// above, which accepts whatever there was.
Op op(quint16 code, const QVector<quint32>& params) { return {code, params, false}; }

// Whether `expected` appears in `log` in this order, others between.
bool inOrder(const QVector<SimOpRecord>& log, const QVector<Op>& expected, QString* why)
{
    // The position only moves forward and each match is used up, so two op(0x9116) in a row need
    // two separate polls in the log. Taking the earliest match each time is enough: it leaves the
    // longest rest of the log for the entries that follow.
    int at = 0;
    for (const Op& e : expected) {
        while (at < log.size() && !(log[at].code == e.code && (e.anyParams || log[at].params == e.params)))
            ++at;
        if (at == log.size()) {
            // The whole log goes into the message, since the operation missing is often there but
            // earlier than expected. An entry that accepts any parameters is shown with empty
            // brackets.
            QStringList seen;
            for (const SimOpRecord& r : log)
                seen << describe(r);
            *why = QStringLiteral("missing %1 in order; log: %2")
                       .arg(describe(e.code, e.params), seen.join(QLatin1Char(' ')));
            return false;
        }
        ++at;
    }
    return true;
}

// The property code and the u32 value of a 0x9110 block.
QPair<quint32, quint32> written(const SimOpRecord& r)
{
    // Each read moves the reader on: the first word of the block is skipped, the second is the
    // property code, the third its value. The code is kept in a variable so that it is read before
    // the value.
    SimReader reader(r.dataOut);
    reader.u32();
    const quint32 code = reader.u32();
    return {code, reader.u32()};
}

// Counts writes by what was asked for, whether the camera accepted them or not. The operation code
// is tested first, so data blocks of other operations are not decoded as property writes. The cast
// makes both pairs the same type.
int writesOf(const QVector<SimOpRecord>& log, quint16 code, quint32 v)
{
    int n = 0;
    for (const SimOpRecord& r : log)
        n += r.code == 0x9110 && written(r) == qMakePair(quint32(code), v) ? 1 : 0;
    return n;
}

// A Canon camera whose properties the test brings in itself, by records.
SimPersonality bareCanon()
{
    SimPersonality p = SimPersonality::canon();
    // With this set emptied the device does not know 0xD102 or 0xD1B0 until a record names them;
    // the "header only" row of eventRecords depends on that.
    p.hiddenProperties.clear();
    return p;
}

// The driver under test without behaviour of its own: it takes over the base's constructors and
// gives transferObject public access here, whatever access the base gives it.
class ExposedCanon : public PtpDeviceCanon
{
public:
    using PtpDeviceCanon::PtpDeviceCanon;
    using PtpDeviceCanon::transferObject;
};

} // namespace

// Each data row gets a fresh save folder and camera: init() makes the folder, the test opens a
// camera with open() or openOverPtpIp(), and cleanup() takes everything down again. What the
// driver did is judged from the camera's operation log, what it understood from the device's
// getters. The device runs on a thread of its own, so the tests wait for results with a limit
// instead of reading them at once.
class TestCanonDevice : public QObject
{
    Q_OBJECT
private:
    // The transport or the server gets a plain pointer to this object, so it has to outlive both;
    // cleanup() keeps to that order.
    std::unique_ptr<SimCamera> m_camera;
    // Null unless the row went through openOverPtpIp().
    std::unique_ptr<SimPtpIpServer> m_server;
    // Not owned here: the pointer turns null when the device object is destroyed.
    QPointer<ExposedCanon> m_device;
    lqtest::CameraRun m_run;
    std::unique_ptr<QTemporaryDir> m_saveDir;
    // Milliseconds. Shared, because the device's clock function keeps its own reference, and
    // atomic, because the test moves the time on while the device's thread reads it.
    std::shared_ptr<std::atomic<qint64>> m_clock = std::make_shared<std::atomic<qint64>>(0);

    // Returns false at the first step that fails, so callers wrap it in QVERIFY. `type` changes
    // only what the in-process transport calls itself; the simulated camera behind it is the same.
    bool open(const SimPersonality& personality, quint8 type = DslrCommunicatorBase::COMMUNICATOR_USB)
    {
        m_camera.reset(new SimCamera(personality));
        auto* transport = new lqtest::SimBridge(m_camera.get(), type);
        if (!lqtest::startTransport(transport, QStringLiteral("sim communicator"), 5000,
                                    QStringLiteral("the transport")))
            return false;
        auto* device = new ExposedCanon(transport);
        auto clock = m_clock;
        // The clock is in place before the run starts, so battery reads during the start-up are
        // already timed on it. Time then stands still unless a test adds to m_clock.
        device->setClock([clock] { return clock->load(); });
        m_device = device;
        return m_run.start(device, 20000, QStringLiteral("the camera to initialise")) && m_run.initialised();
    }

    // The real PTP/IP transport against the simulated camera's PTP/IP
    // front-end on loopback.
    bool openOverPtpIp(const SimPersonality& personality = SimPersonality::canon())
    {
        m_camera.reset(new SimCamera(personality));
        m_server.reset(new SimPtpIpServer(m_camera.get()));
        // Port 0 lets the system choose a free port, so parallel runs do not collide; the
        // transport below has to ask the server which one it got, after the start.
        if (!m_server->start(0, QHostAddress::LocalHost))
            return false;
        auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), m_server->port());
        // A network link has no USB descriptor to read the ids from, so they are handed to the
        // transport, before it is started.
        transport->setUsbIds(0x04A9, personality.usbProductId);
        if (!lqtest::startTransport(transport, QStringLiteral("ptpip communicator"), 10000,
                                    QStringLiteral("the PTP/IP transport")))
            return false;
        // The log starts with the device's session.
        m_camera->clearLog();
        // No clock is set on this path: adding to m_clock has no effect on a device opened over
        // PTP/IP.
        auto* device = new ExposedCanon(transport);
        m_device = device;
        return m_run.start(device, 30000, QStringLiteral("the camera over PTP/IP")) && m_run.initialised();
    }

    // Runs `call` on the device's thread and returns when it has finished, so references to the
    // caller's locals stay valid and results can be compared right after. It must not be used from
    // the device's own thread, where a blocking queued call would deadlock.
    void onDevice(const std::function<void()>& call)
    {
        QMetaObject::invokeMethod(m_device, call, Qt::BlockingQueuedConnection);
    }

    // Feeds a record list to the driver as if a poll had brought it. When this returns the records
    // have been worked through, including writes made in answer to them, which is why the callers
    // can count operations without a wait.
    void parse(const QByteArray& records)
    {
        onDevice([this, records] {
            DslrBuffer data(list(records));
            m_device->parseEventRecords(&data);
        });
    }

    // `count` is the total since the log began or was last cleared, not a number of new
    // operations: the battery test asks for 4 when three are already there. The camera logs a
    // request as it takes it, so the driver may still be working on the answer when this returns.
    bool waitForOps(quint16 code, const QVector<quint32>& params, int count, const QString& what)
    {
        return lqtest::waitFor([&] { return operationCount(m_camera->operationLog(), code, params) >= count; },
                               lqtest::scaled(10000), what);
    }

    // Waits until the poll has run `n` more times.
    bool waitPolls(int n)
    {
        // The target is relative to now: with 12 polls logged and n = 3 it waits for 15. PTP runs
        // one transaction at a time, so when the second of two new polls shows, the first has been
        // answered. The log must not be cleared during the wait.
        const int target = m_camera->operationCount(0x9116) + n;
        return lqtest::waitFor([&] { return m_camera->operationCount(0x9116) >= target; }, lqtest::scaled(10000),
                               QStringLiteral("%1 more event polls").arg(n));
    }

    // Looks at the top level of the save folder only; a file in a subfolder would not show here.
    QStringList savedFiles() const
    {
        return QDir(m_saveDir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    // Returns -1 as long as the lookup does not give a real history folder, and 0 for one that
    // exists and is empty. A test can thus wait for >= 0 to know that the image tree has taken the
    // camera in.
    int historyCount() const
    {
        DslrImageManager* manager = DslrImageManager::instance();
        DslrImageObject* history = manager->cameraHistoryFolder(m_device->deviceId());
        if (history->imageObjectType() != DslrImageObject::OBJ_HISTORY)
            return -1;
        int images = 0;
        for (DslrImageObject* item : history->itemList())
            images += item->imageObjectType() == DslrImageObject::OBJ_IMAGE ? 1 : 0;
        return images;
    }

    // Decides what becomes of an object the camera pushes: on, it is fetched with 0x9107; off, it
    // is declined with 0x9118. The settings object may still be missing when open() returns, hence
    // the wait.
    void setCaptureToSdram(bool on)
    {
        QVERIFY(lqtest::waitFor([&] { return m_device->deviceSettings() != nullptr; }, lqtest::scaled(5000),
                                QStringLiteral("device options")));
        m_device->deviceSettings()->setCaptureToSdram(on);
    }

private slots:
    // The image manager is asked for once on the test's own thread, before a camera and its
    // threads exist.
    void initTestCase() { DslrImageManager::instance(); }

    void init()
    {
        m_saveDir.reset(new QTemporaryDir);
        QVERIFY(m_saveDir->isValid());
        // Has to come before a test opens its camera, so that the device starts with this row's
        // folder as its place for pictures.
        lqtest::prepareCameraSettings(m_saveDir->path());
        // Puts the time back to the same start for each row, whatever an earlier one added.
        m_clock->store(1000000);
    }

    void cleanup()
    {
        // The device goes first, as its transport still talks to the camera; then the server,
        // which points at the camera; the camera and the folder follow. Tests that check the
        // closing sequence have already stopped the run, so a second stop() has to succeed as
        // well.
        QVERIFY(m_run.stop());
        if (m_server)
            m_server->stop();
        m_server.reset();
        m_camera.reset();
        m_saveDir.reset();
        // Objects given to deleteLater() are destroyed here and now; otherwise they would wait for
        // an event loop and could live on into the next row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ---- The records alone ----

    void splitRecords_data()
    {
        QTest::addColumn<QByteArray>("records");
        QTest::addColumn<QList<quint32>>("types");
        QTest::addColumn<bool>("stoppedEarly");
        // A good 16-byte record leads most rows, so that they also show that what came before a
        // bad record is kept.
        const QByteArray a = value(0xD102, 0x68);
        QTest::newRow("header only") << QByteArray() << QList<quint32>{} << false;
        // The end record is handed out like the others, as type 0, and ending on it does not count
        // as stopping early.
        QTest::newRow("two and the end record") << a + state(0xC1F4, 1) + rec(0, {})
                                                 << QList<quint32>{0xC189, 0xC1F4, 0} << false;
        // A size of 0 would not move the reader forward at all; the walk has to end here instead
        // of reading the same place for good.
        QTest::newRow("size 0") << a + u32s({0, 0xC189, 0xD102}) << QList<quint32>{0xC189} << true;
        // Seven is less than the record's own header, so stepping on by it would land inside that
        // header.
        QTest::newRow("size under 8") << a + u32s({7, 0xC189}) << QList<quint32>{0xC189} << true;
        // The record claims 64 bytes where only 12 are left.
        QTest::newRow("past the end") << a + u32s({64, 0xC189, 0xD102}) << QList<quint32>{0xC189} << true;
        // Guards the bounds check against wrap-around: the first record ends at 28 (12 container
        // bytes and 16 of its own), and 28 + 0xFFFFFFFC in 32 bits is 24, which looks like a place
        // inside the list. Size and remaining length have to be compared without that sum.
        QTest::newRow("size overflowing") << a + u32s({0xFFFFFFFC, 0xC189, 0xD102}) << QList<quint32>{0xC189} << true;
        // Five left-over bytes cannot hold a size and a type, and they are reported as an early
        // stop, not passed over in silence.
        QTest::newRow("tail shorter than a header") << a + QByteArray(5, '\x01') << QList<quint32>{0xC189} << true;
    }
    void splitRecords()
    {
        QFETCH(QByteArray, records);
        QFETCH(QList<quint32>, types);
        QFETCH(bool, stoppedEarly);
        QString error;
        const QList<CanonEventRecord> out = CanonEventParser::split(list(records), &error);
        QList<quint32> seen;
        for (const CanonEventRecord& r : out)
            seen << r.type;
        QCOMPARE(seen, types);
        // The error text is the only sign of an early stop; the records before it are returned
        // either way.
        QCOMPARE(!error.isEmpty(), stoppedEarly);
    }

    void objectAndShootingRecords()
    {
        // The pushed object's name is read inside its record only.
        CanonEventRecord pushed;
        pushed.type = 0xC186;
        // The name begins after five words, at payload offset 20. It ends at the zero byte, not at
        // the record's end, and the spaces around it are removed. The explicit length 20 is
        // needed, as a QByteArray made from the bare literal would stop at that zero and lose
        // "junk".
        pushed.payload = u32s({7, 0xB103, 0, 1000, 0}) + QByteArray("  IMG_0001.CR2 \0junk", 20);
        CanonObjectRecord object;
        QVERIFY(CanonEventParser::readObject(pushed, &object));
        QCOMPARE(object.handle, 7u);
        QCOMPARE(object.format, quint16(0xB103));
        QCOMPARE(object.size, 1000u);
        QCOMPARE(object.fileName, QStringLiteral("IMG_0001.CR2"));
        // Three words leave no room for the size at offset 12, so the whole record is refused and
        // not filled in halfway.
        pushed.payload = u32s({7, 0xB103, 0});
        QVERIFY(!CanonEventParser::readObject(pushed, &object));
        // The longer form has its name four bytes later.
        CanonEventRecord longer;
        longer.type = 0xC1A9;
        // Here the name runs right up to the end of the record without a zero byte, so the reader
        // has to stop at the record's length.
        longer.payload = u32s({8, 0x3801, 0, 10, 0, 0}) + QByteArray("A.JPG", 5);
        QVERIFY(CanonEventParser::readObject(longer, &object));
        QCOMPARE(object.fileName, QStringLiteral("A.JPG"));

        // A block the record does not hold whole ends the block walk.
        CanonEventRecord info;
        info.type = 0xC1A5;
        // Five bytes: two are the release state, and three are left for the seven-byte indicator
        // block. The 0xF8 at its offset 2 is there, but the block is not whole, so it must not be
        // used. What was read before it stays valid.
        info.payload = u32s({0, 0x41}) + QByteArray("\x03\x00\x00\x00\xF8", 5);
        CanonShootingInfo shooting = CanonEventParser::readShootingInfo(info);
        QVERIFY(shooting.hasReleaseState);
        QCOMPARE(shooting.releaseState, quint16(3));
        QVERIFY(!shooting.hasExposureIndicator);
        QVERIFY(shooting.truncated);
        // Blocks without bytes (0x80, 0x400) take none.
        info.payload = u32s({0, 0x480 | 0x40}) + QByteArray("\x00\x00\xF8\x00\x00\x00\x00", 7);
        shooting = CanonEventParser::readShootingInfo(info);
        QVERIFY(shooting.hasExposureIndicator);
        // The byte is signed: 0xF8 is 248, and 248 - 256 = -8. It also sits where it should only
        // if 0x80 and 0x400 took no bytes.
        QCOMPARE(int(shooting.exposureIndicator), -8);
        QVERIFY(!shooting.truncated);

        // A property code wider than 16 bits names nothing.
        CanonEventRecord wide;
        wide.type = 0xC189;
        // Cut to 16 bits, 0x1D102 would become 0xD102, a real property, and the value 12 would be
        // taken for its setting.
        wide.payload = u32s({0x1D102, 12});
        QVERIFY(!CanonEventParser::readProperty(wide, nullptr, nullptr));
        // A small object is read in halves, but never in pieces of 0 bytes, which would make no
        // progress: 1 / 2 gives 0 and is raised to 1, while 1000 gives 500. At 0x100000 there is
        // no halving any more, and beyond it the piece stays at that size.
        QCOMPARE(PtpDeviceCanon::chunkSizeFor(1), 1u);
        QCOMPARE(PtpDeviceCanon::chunkSizeFor(0), 1u);
        QCOMPARE(PtpDeviceCanon::chunkSizeFor(1000), 500u);
        QCOMPARE(PtpDeviceCanon::chunkSizeFor(0x100000), 0x100000u);
        QCOMPARE(PtpDeviceCanon::chunkSizeFor(3 * 0x100000), 0x100000u);
    }

    // ---- Sessions ----

    void initialisationAndClose_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("USB") << int(DslrCommunicatorBase::COMMUNICATOR_USB);
        QTest::newRow("relay") << int(DslrCommunicatorBase::COMMUNICATOR_RELAY);
        QTest::newRow("PTP/IP") << int(DslrCommunicatorBase::COMMUNICATOR_PTPIP);
    }
    void initialisationAndClose()
    {
        QFETCH(int, type);
        // The relay is expected to behave exactly like USB; only PTP/IP differs.
        const bool ptpIp = type == DslrCommunicatorBase::COMMUNICATOR_PTPIP;
        DslrSettings::instance()->setSyncDslrTime(true);
        QVERIFY(open(SimPersonality::canon(), quint8(type)));
        QVERIFY(waitPolls(2));
        // A copy, as the driver goes on polling while the checks run. The two polls waited for
        // above ensure that it reaches past the start-up.
        const QVector<SimOpRecord> log = m_camera->operationLog();

        // The opening steps are compared place by place, so an additional operation among them
        // fails the test. This is stricter than inOrder, which is used for the steps after them.
        QVector<Op> session = {op(0x1003), op(0x1002, {ptpIp ? 0x41u : 1u}), op(0x9114, {ptpIp ? 5u : 1u})};
        if (ptpIp)
            session.append(op(0x902F));
        session += {op(0x9115, {ptpIp ? 2u : 1u}), op(0x9116), op(0x9116), op(0x913D, {0xFFF}),
                    op(0x913F, {0x01000000, 0x110, 0x21201020}), op(0x913F, {0x01000000, 0x210, 0x21201000}),
                    op(0x9108), op(0xA1E8), op(0x1014, {0x5001}), op(0x1001), op(0x1014, {0x5001}), op(0x1004),
                    op(0x1005, {0x00010001})};
        // value(i) yields an empty record beyond the end, so a log that is too short fails as a
        // mismatch instead of an index error. For entries that accept any parameters the log's own
        // are put on both sides, which leaves only the code to compare.
        for (int i = 0; i < session.size(); ++i)
            QCOMPARE(describe(log.value(i)),
                     describe(session[i].code, session[i].anyParams ? log.value(i).params : session[i].params));

        QVector<Op> rest;
        // Each of the four requests has to be followed by a poll before the next one, though other
        // operations may stand between.
        for (quint32 code : {0xD1D0u, 0xD115u, 0xD1D1u, 0xD1AFu})
            rest += {op(0x9127, {code}), op(0x9116)};
        rest.append(op(0x9116));
        if (!ptpIp)
            rest += {op(0x9114, {2}), op(0x1001), op(0x9110), op(0x9114, {1}), op(0x9116)};
        rest += {op(0x911B), op(0x9110), op(0x911A, {0xFFFFFF, 0x1000, 1}), op(0x911C), op(0x9110), op(0x9110),
                 op(0x9116)};
        QString why;
        QVERIFY2(inOrder(log, rest, &why), qPrintable(why));
        // inOrder can show that something is there but not that it is missing or there only once,
        // so the finishing block and the writes are counted as well.
        QCOMPARE(operationCount(log, 0x9114, {2}), ptpIp ? 0 : 1);
        QCOMPARE(writesOf(log, 0xD14B, 6), ptpIp ? 0 : 1);
        QCOMPARE(writesOf(log, 0xD11C, 1 | 4), 1);
        QCOMPARE(writesOf(log, 0xD17E, 1), 1);
        // Every write is a 0x9110 block followed at once by a poll.
        for (int i = 0; i + 1 < log.size(); ++i) {
            // 0x2001 is the PTP response code for OK; a refused write needs no poll after it. The
            // loop ends one before the last record, which has no successor to look at.
            if (log[i].code == 0x9110 && log[i].response == 0x2001)
                QCOMPARE(log[i + 1].code, quint16(0x9116));
        }

        // The camera's values came from its records.
        QCOMPARE(m_device->deviceSerial(), QStringLiteral("083012345678"));
        QCOMPARE(m_device->remainingFreeImages(), QStringLiteral("[999]"));
        QVERIFY(m_device->hasLiveview());
        QVERIFY(m_device->hasMovieRecording());
        QVERIFY(m_device->hasMirrorUp());
        QVERIFY(m_device->hasFocusMovement());
        QVERIFY(m_device->hasAngleLevel());
        QVERIFY(!m_device->hasHostMode());
        QCOMPARE(m_device->ptpProperty(0xD102)->currentValue().toUInt(), 0x68u);
        QCOMPARE(m_device->ptpProperty(0xD102)->values().size(), 7); // Bulb put first
        // The camera's own side of the write counted above: 1 | 4 = 5 has arrived there.
        QCOMPARE(m_camera->propertyValue(0xD11C).toUInt(), 5u);

        // Cleared so that only the closing sequence is judged. A poll that slips in before the
        // stop does no harm, since inOrder lets others stand between.
        m_camera->clearLog();
        QVERIFY(m_run.stop());
        QString closeWhy;
        QVERIFY2(inOrder(m_camera->operationLog(), {op(0x9114, {1}), op(0x9115, {0}), op(0x911B), op(0x9110),
                                                    op(0x911C)}, &closeWhy),
                 qPrintable(closeWhy));
        // Closing takes the 4 out again: the property goes from 5 back to 1, written once.
        QCOMPARE(writesOf(m_camera->operationLog(), 0xD11C, 1), 1);
    }

    // The real PTP/IP transport against the simulated camera's PTP/IP
    // front-end on loopback: the Canon session id, remote mode 5, 0x902F,
    // event mode 2, and no finishing block (0x9114 with 2).
    void initialisationOverPtpIp()
    {
        QVERIFY(openOverPtpIp());
        QVERIFY(waitPolls(2));
        QStringList seen;
        for (const SimOpRecord& r : m_camera->operationLog())
            seen << describe(r);
        qInfo().noquote() << "initialisation over PTP/IP:" << seen.mid(0, 34).join(QLatin1Char(' '));
        // Texts in the form describe() gives, so "1002(41)" is session id 0x41. Only the first
        // seven operations are fixed here; the later ones are checked over the in-process
        // transport in initialisationAndClose.
        QCOMPARE(seen.mid(0, 7), (QStringList{"1003()", "1002(41)", "9114(5)", "902f()", "9115(2)", "9116()", "9116()"}));
        QCOMPARE(operationCount(m_camera->operationLog(), 0x9114, {2}), 0);
        QCOMPARE(writesOf(m_camera->operationLog(), 0xD14B, 6), 0);
        QCOMPARE(m_device->deviceSerial(), QStringLiteral("083012345678"));
        m_camera->clearLog();
        QVERIFY(m_run.stop());
        QStringList close;
        for (const SimOpRecord& r : m_camera->operationLog())
            close << describe(r);
        qInfo().noquote() << "close over PTP/IP:" << close.join(QLatin1Char(' '));
        QCOMPARE(close.mid(0, 3), (QStringList{"9114(1)", "9115(0)", "911b()"}));
    }

    void refusedRemoteModeStillOpens()
    {
        SimPersonality p = SimPersonality::canon();
        // Takes the place of the simulator's own answer to 0x9114, and has to be in the
        // personality before the camera is made from it.
        p.handlers.insert(0x9114, [](SimCamera&, const SimRequest&) { return SimReply::error(Rc::AccessDenied); });
        QVERIFY(open(p));
        const QVector<quint16> codes = m_camera->operationCodes();
        QCOMPARE(codes.mid(0, 4), (QVector<quint16>{0x1003, 0x1002, 0x9114, 0x1001}));
        // After the refusal the driver goes straight on to 0x1001 and does not ask for the event
        // mode; open() still has to succeed.
        QCOMPARE(m_camera->operationCount(0x9115), 0);
    }

    // ---- Events ----

    void eventRecords_data()
    {
        // Each row feeds its lists one after the other and then looks once at the device's state,
        // so what counts is the state after the last record. The flags are ints because -1 has to
        // mean that a row says nothing about them.
        QTest::addColumn<QList<QByteArray>>("lists");
        QTest::addColumn<bool>("afRunning");
        QTest::addColumn<int>("capture");     // -1: not looked at
        QTest::addColumn<int>("bulbCapture"); // -1: not looked at
        QTest::addColumn<int>("bulbMode");
        QTest::addColumn<int>("liveview");
        QTest::addColumn<int>("movieMode");
        QTest::addColumn<double>("indicator"); // NaN: not looked at
        QTest::addColumn<int>("liveviewWrites");
        const double none = std::nan("");
        using L = QList<QByteArray>;

        QTest::newRow("header only") << L{QByteArray()} << false << 0 << 0 << 0 << 0 << 0 << none << 0;
        // Once a 0xC1F4 has been seen, 0xC18B no longer starts a capture, in the same list or a
        // later one, so the device has to remember it between lists. The bulb rows below, which
        // have no 0xC1F4, show 0xC18B starting one.
        QTest::newRow("C1F4 then C18B, and in a later list")
            << L{state(0xC1F4, 7) + state(0xC18B, 1), state(0xC18B, 1)} << false << 0 << -1 << -1 << -1 << -1 << none << 0;
        QTest::newRow("C1F4 0 starts") << L{state(0xC1F4, 0)} << false << 1 << 0 << -1 << -1 << -1 << none << 0;
        // The same record as in the row before; only the running autofocus keeps it from being
        // taken for a capture.
        QTest::newRow("C1F4 0 while AF runs") << L{state(0xC1F4, 0)} << true << 0 << -1 << -1 << -1 << -1 << none << 0;
        QTest::newRow("C1F4 1 finishes") << L{state(0xC1F4, 0) + state(0xC1F4, 1)} << false << 0 << -1 << -1 << -1 << -1 << none << 0;
        QTest::newRow("C1F4 2 only tells") << L{state(0xC1F4, 0) + state(0xC1F4, 2)} << false << 1 << -1 << -1 << -1 << -1 << none << 0;
        // The order matters: 0xD102 = 12 first switches bulb mode on, and the 0xC18B after it then
        // counts as a bulb capture as well as a capture.
        QTest::newRow("C18B 1 in bulb mode")
            << L{value(0xD102, 12) + state(0xC18B, 1)} << false << 1 << 1 << 1 << -1 << -1 << none << 0;
        QTest::newRow("C18B 0 finishes") << L{state(0xC18B, 1) + state(0xC18B, 0)} << false << 0 << -1 << -1 << -1 << -1 << none << 0;
        // Release state 3 ends both the capture and the bulb capture, while bulb mode itself
        // stays, as it hangs on the property. The indicator counts in eighths: 0xF8 is -8, and -8
        // / 8 = -1.0.
        QTest::newRow("mask 0x41, state 3, 0xF8")
            << L{value(0xD102, 12) + state(0xC18B, 1) + shootingInfo(3, 0xF8)} << false << 0 << 0 << 1 << -1 << -1 << -1.0 << 0;
        // With a 4 before the 3 the capture still ends but the bulb flag stays set, so the device
        // has to remember the state before. The indicator 0x08 gives 8 / 8 = 1.0.
        QTest::newRow("state 4 then 3 keeps the bulb flag")
            << L{value(0xD102, 12) + state(0xC18B, 1) + shootingInfo(4, 0x08) + shootingInfo(3, 0x08)}
            << false << 0 << 1 << 1 << -1 << -1 << 1.0 << 0;
        // The value 1 alone does not count as a started live view; the driver answers by writing 2
        // and both flags stay off.
        QTest::newRow("D1B0 = 1 is answered with 2") << L{value(0xD1B0, 1)} << false << -1 << -1 << -1 << 0 << 0 << none << 1;
        QTest::newRow("D1B0 = 3") << L{value(0xD1B0, 3)} << false << -1 << -1 << -1 << 1 << 1 << none << 0;
        QTest::newRow("bulb: D102 = 12 without D105") << L{value(0xD102, 12)} << false << -1 << -1 << 1 << -1 << -1 << none << 0;
        QTest::newRow("bulb: D102 = 12 with D105 = 1") << L{value(0xD105, 1) + value(0xD102, 12)} << false << -1 << -1 << 1 << -1 << -1 << none << 0;
        // The two values come in separate lists: 0xD105 = 4 has to be kept from the first to make
        // bulb mode out of a 0xD102 that does not mean bulb by itself. The row below is the
        // counterpart with 0xD105 = 1.
        QTest::newRow("bulb: D102 = 0x10 with D105 = 4") << L{value(0xD105, 4), value(0xD102, 0x10)} << false << -1 << -1 << 1 << -1 << -1 << none << 0;
        QTest::newRow("no bulb: D102 = 0x10 with D105 = 1") << L{value(0xD105, 1) + value(0xD102, 0x10)} << false << -1 << -1 << 0 << -1 << -1 << none << 0;
    }
    void eventRecords()
    {
        QFETCH(QList<QByteArray>, lists);
        QFETCH(bool, afRunning);
        QFETCH(int, capture);
        QFETCH(int, bulbCapture);
        QFETCH(int, bulbMode);
        QFETCH(int, liveview);
        QFETCH(int, movieMode);
        QFETCH(double, indicator);
        QFETCH(int, liveviewWrites);
        QVERIFY(open(bareCanon()));
        // Set on the device's thread, where the records are handled too, and before the first
        // list, since the flag decides how a 0xC1F4 is read.
        onDevice([this, afRunning] { m_device->setIsPerformingAf(afRunning); });
        // Drops the writes of the start-up, so that liveviewWrites counts only answers to the
        // row's own records.
        m_camera->clearLog();
        for (const QByteArray& records : lists)
            parse(records);
        if (capture >= 0)
            QCOMPARE(int(m_device->isPerformingCapture()), capture);
        if (bulbCapture >= 0)
            QCOMPARE(int(m_device->isPerformingBulbCapture()), bulbCapture);
        if (bulbMode >= 0)
            QCOMPARE(int(m_device->isBulbModeEnabled()), bulbMode);
        if (liveview >= 0)
            QCOMPARE(int(m_device->isLiveviewStarted()), liveview);
        if (movieMode >= 0)
            QCOMPARE(int(m_device->isLiveviewMovieMode()), movieMode);
        // NaN is not equal even to itself, so the value that stands for "not looked at" can only
        // be found with isnan.
        if (!std::isnan(indicator))
            QCOMPARE(m_device->exposureIndicatorValue(), indicator);
        QCOMPARE(writesOf(m_camera->operationLog(), 0xD1B0, 2), liveviewWrites);
        // An empty list must not create properties either; this works only because bareCanon() did
        // not bring them.
        if (lists == QList<QByteArray>{QByteArray()})
            QVERIFY(!m_device->hasDslrProperty(0xD102) && !m_device->hasDslrProperty(0xD1B0));
        // The tag is a plain char pointer; comparing it with a QByteArray compares the text and
        // not the addresses.
        if (QTest::currentDataTag() == QByteArray("C1F4 then C18B, and in a later list"))
            QVERIFY(m_device->hasCaptureStateRecords());
    }

    void batteryAtMostEveryTenSeconds()
    {
        QVERIFY(open(SimPersonality::canon()));
        QVERIFY(waitPolls(3));
        // In the session preparation, from the DeviceInfo list, and at the
        // first poll (the one after the first write of the start-up).
        QCOMPARE(operationCount(m_camera->operationLog(), 0x1014, {0x5001}), 3);
        // 9000 ms is still under the limit, so three more polls must not bring a read. The clock
        // stands still in between, so a slow machine cannot push it over.
        m_clock->fetch_add(9000);
        QVERIFY(waitPolls(3));
        QCOMPARE(operationCount(m_camera->operationLog(), 0x1014, {0x5001}), 3);
        // 9000 + 1001 = 10001 ms since the last read, just past the limit.
        m_clock->fetch_add(1001);
        QVERIFY(waitForOps(0x1014, {0x5001}, 4, QStringLiteral("the battery read after 10 s")));
        // The read has to note its time: without that, each of these polls would read the battery
        // again.
        QVERIFY(waitPolls(3));
        QCOMPARE(operationCount(m_camera->operationLog(), 0x1014, {0x5001}), 4);
    }

    // ---- Pictures ----

    void bodyShotGoesToCard()
    {
        QVERIFY(open(SimPersonality::canon()));
        setCaptureToSdram(false);
        // Changes the property on the camera's side, as a hand on the body would. The driver
        // learns of it through a poll, so two go by before the shot.
        canonTurnDial(*m_camera, 0xD11C, 1); // pictures to the card
        QVERIFY(waitPolls(2));
        const quint32 handle = canonShoot(*m_camera);
        QVERIFY(handle != 0);
        const QUuid id = m_device->deviceId();
        QVERIFY(lqtest::waitFor([&] {
            DslrImageObject* store = lqtest::storeNode(id, 1);
            return store && store->findObject(handle);
        }, lqtest::scaled(10000), QStringLiteral("the shot announced")));
        QVERIFY(waitForOps(0x1008, {handle}, 1, QStringLiteral("its ObjectInfo")));
        // The camera logs the request as it takes it; the program handles
        // the answer after that, on a loaded machine a while after.
        QVERIFY(lqtest::waitFor([&] { return !m_device->isPerformingCapture(); }, lqtest::scaled(10000),
                                QStringLiteral("the shot handled")));
        // The picture is made known in the store and its ObjectInfo is read, but its data is not
        // asked for.
        QCOMPARE(m_camera->operationCount(0x9107), 0);
        QVERIFY(savedFiles().isEmpty());
    }

    void pushedObjectTaken_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QVector<QVector<quint32>>>("reads"); // (offset, length)
        // The lengths follow chunkSizeFor: 1000 bytes go in two halves, 1 byte in a single read,
        // and 3 MB in three full pieces with no empty read at the end.
        QTest::newRow("1000 bytes") << 1000 << QVector<QVector<quint32>>{{0, 500}, {500, 500}};
        QTest::newRow("1 byte") << 1 << QVector<QVector<quint32>>{{0, 1}};
        QTest::newRow("3 MB") << 3 * 0x100000
                              << QVector<QVector<quint32>>{{0, 0x100000}, {0x100000, 0x100000}, {0x200000, 0x100000}};
    }
    void pushedObjectTaken()
    {
        QFETCH(int, size);
        QFETCH(QVector<QVector<quint32>>, reads);
        QVERIFY(open(SimPersonality::canon()));
        setCaptureToSdram(true);
        QByteArray data(size, '\0');
        // i * 31 alone repeats every 256 bytes, so swapped 1 MB pieces would compare equal. The i
        // / 251 term shifts the pattern: byte 0 is 0, while byte 0x100000 is 4177 & 0xFF = 0x51.
        for (int i = 0; i < size; ++i)
            data[i] = char((i * 31 + i / 251) & 0xFF);
        const quint32 handle = canonPushObject(*m_camera, QStringLiteral("IMG_0042.CR2"), data, Fmt::CanonCr2);
        QVERIFY(waitForOps(0x9117, {handle}, 1, QStringLiteral("the transfer closed")));
        QVERIFY(lqtest::waitFor([&] { return m_device->runningJobCount() == 0; }, lqtest::scaled(5000),
                                QStringLiteral("the job to end")));
        // Named once its bytes are on the disk, off the transfer path.
        QVERIFY(lqtest::waitFor([&] { return !savedFiles().isEmpty(); }, lqtest::scaled(10000),
                                QStringLiteral("the picture in the folder")));
        QCOMPARE(savedFiles(), QStringList{QStringLiteral("IMG_0042.CR2")});
        QCOMPARE(fileBytes(m_saveDir->filePath(QStringLiteral("IMG_0042.CR2"))), data);
        QVector<QVector<quint32>> seen;
        for (const SimOpRecord& r : m_camera->operationLog()) {
            // The first parameter is the object handle; the offset and the length are the second
            // and third.
            if (r.code == 0x9107)
                seen.append({r.params.value(1), r.params.value(2)});
        }
        // Compared as text so that a failure shows the read that differs.
        auto text = [](const QVector<QVector<quint32>>& pairs) {
            QStringList out;
            for (const QVector<quint32>& p : pairs)
                out << describe(0x9107, p);
            return out;
        };
        QCOMPARE(text(seen), text(reads));
        QCOMPARE(m_camera->operationCount(0x9118), 0);
        // Closing the transfer has to make the camera let go of the object; one left here would
        // still occupy its buffer.
        QVERIFY(canonHeldObjects(*m_camera).isEmpty());
        QVERIFY(lqtest::waitFor([&] { return historyCount() == 1; }, lqtest::scaled(5000),
                                QStringLiteral("the picture in the history")));
    }

    void pushedObjectDeclinedStaysOnCard()
    {
        QVERIFY(open(SimPersonality::canon()));
        setCaptureToSdram(false);
        // Counted before the shot, as the simulated card already holds files of its own.
        const int onCard = m_camera->fileHandles().size();
        const quint32 handle = canonShoot(*m_camera);
        QVERIFY(waitForOps(0x9117, {handle}, 1, QStringLiteral("the transfer closed")));
        const QVector<SimOpRecord> log = m_camera->operationLog();
        QString why;
        // The decline has to reach the camera before the transfer is closed.
        QVERIFY2(inOrder(log, {op(0x9118, {handle}), op(0x9117, {handle})}, &why), qPrintable(why));
        QCOMPARE(m_camera->operationCount(0x9107), 0);
        QVERIFY(savedFiles().isEmpty());
        QCOMPARE(m_camera->fileHandles().size(), onCard + 1);
        QVERIFY(canonHeldObjects(*m_camera).isEmpty());
    }

    // A picture taken from the program over the real PTP/IP transport always
    // comes back to it: taken into the save folder byte for byte with
    // capture to buffer memory on, announced by its card handle when the push
    // is declined; either way the History gets it, which opens its review.
    void captureOverPtpIpComesBack_data()
    {
        QTest::addColumn<bool>("toComputer");
        QTest::newRow("declined, stays on the card") << false;
        QTest::newRow("taken into the save folder") << true;
    }
    void captureOverPtpIpComesBack()
    {
        QFETCH(bool, toComputer);
        QVERIFY(openOverPtpIp());
        setCaptureToSdram(toComputer);
        // The image tree takes the camera in on its own thread, after the
        // camera reported itself ready.
        QVERIFY(lqtest::waitFor([&] { return historyCount() >= 0; }, lqtest::scaled(5000),
                                QStringLiteral("the camera's history in the image tree")));
        DslrImageObject* history = DslrImageManager::instance()->cameraHistoryFolder(m_device->deviceId());
        QCOMPARE(history->imageObjectType(), DslrImageObject::OBJ_HISTORY);
        // Connected before the shutter is released, so that an early report is not missed.
        QSignalSpy added(history, SIGNAL(imageAdded(DslrImageObject*)));
        // The new shot is recognised by the list growing, so its handle may only be read once
        // there is more than before.
        const int shotsBefore = m_camera->capturedHandles().size();
        m_device->performCapture(0);
        QVERIFY(lqtest::waitFor([&] { return m_camera->capturedHandles().size() > shotsBefore; },
                                lqtest::scaled(10000), QStringLiteral("the shot")));
        const quint32 shot = m_camera->capturedHandles().last();
        QVERIFY(waitForOps(0x9117, {shot}, 1, QStringLiteral("the transfer closed")));
        QVERIFY(lqtest::waitFor([&] { return historyCount() == 1; }, lqtest::scaled(10000),
                                QStringLiteral("the picture in the history")));
        // The entry in the folder and the signal about it are waited for separately, as the first
        // does not prove that the second has arrived.
        QVERIFY(lqtest::waitFor([&] { return added.size() == 1; }, lqtest::scaled(5000),
                                QStringLiteral("the history's report of the picture")));
        QVERIFY(lqtest::waitFor([&] { return m_device->runningJobCount() == 0; }, lqtest::scaled(5000),
                                QStringLiteral("the job to end")));
        const auto* entry = added.first().first().value<DslrImageObject*>();
        QVERIFY(entry);
        QVERIFY(entry->fileName().endsWith(QStringLiteral(".JPG")));
        if (toComputer) {
            // The name on disk is compared with the one the History shows, so the two may not
            // drift apart; it also proves that nothing else was saved.
            QCOMPARE(savedFiles(), QStringList{entry->fileName()});
            QCOMPARE(fileBytes(m_saveDir->filePath(entry->fileName())), m_camera->capturedData(shot));
        } else {
            QVERIFY(savedFiles().isEmpty());
            QCOMPARE(m_camera->operationCount(0x9107), 0);
            // The History entry is the picture on the card, which a review
            // or a download reads from there.
            QVERIFY(entry->objectId() != shot);
            // The pushed object and the file on the card have different handles. The entry must
            // carry the card's, since the pushed one is gone once its transfer is closed.
            QVERIFY(m_camera->fileHandles().contains(entry->objectId()));
        }
        QVERIFY(canonHeldObjects(*m_camera).isEmpty());
    }

    // A picture taken with the camera on its side and taken into the save
    // folder: its thumbnail, made from the camera's bare one, stands upright
    // in the folder and the History alike, over either link.
    void pushedSidewaysPictureThumbnailUpright_data()
    {
        QTest::addColumn<bool>("ptpip");
        QTest::newRow("usb") << false;
        QTest::newRow("ptpip") << true;
    }
    void pushedSidewaysPictureThumbnailUpright()
    {
        QFETCH(bool, ptpip);
        lqtest::enableThumbnailCache();
        QVERIFY(ptpip ? openOverPtpIp() : open(SimPersonality::canon()));
        setCaptureToSdram(true);
        // Set before the shot, as it applies to pictures taken from then on.
        m_camera->setCaptureOrientation(6);
        const quint32 shot = canonShoot(*m_camera);
        QVERIFY(waitForOps(0x9117, {shot}, 1, QStringLiteral("the transfer closed")));
        QVERIFY(lqtest::waitFor([&] { return historyCount() == 1; }, lqtest::scaled(10000),
                                QStringLiteral("the picture in the history")));
        QStringList saved;
        QVERIFY(lqtest::waitFor([&] {
            saved = savedFiles().filter(QStringLiteral(".JPG"));
            return !saved.isEmpty();
        }, lqtest::scaled(10000), QStringLiteral("the picture in the folder")));
        QCOMPARE(fileBytes(m_saveDir->filePath(saved.first())), m_camera->capturedData(shot));
        // The thumbnail's place is worked out from the bare file name, not from the full path.
        const QString thumb = DslrImageManager::instance()->localThumbPath(saved.first());
        QVERIFY(lqtest::waitFor([&] { return QFile::exists(thumb); }, lqtest::scaled(10000),
                                QStringLiteral("the thumbnail")));
        // Comes back empty when the thumbnail matches the upright picture, and otherwise says what
        // differs, which then becomes the failure message.
        const QString mismatch = lqtest::uprightThumbnailMismatch(thumb, m_camera->capturedData(shot));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void rampingDeclinesRaw()
    {
        QVERIFY(open(SimPersonality::canon()));
        // Fetching is switched on, so that the decline further down can only come from the ramping
        // mode and not from this setting.
        setCaptureToSdram(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->lrTimelapse() != nullptr; }, lqtest::scaled(5000),
                                QStringLiteral("the ramping engine")));
        m_device->lrTimelapse()->setIsLrtMode(true);
        const quint32 handle = canonPushObject(*m_camera, QStringLiteral("IMG_0050.CR2"),
                                               SimFixtures::raw(2048, 3), Fmt::CanonCr2);
        QVERIFY(waitForOps(0x9117, {handle}, 1, QStringLiteral("the transfer closed")));
        QString why;
        QVERIFY2(inOrder(m_camera->operationLog(), {op(0x9118, {handle}), op(0x9117, {handle})}, &why), qPrintable(why));
        QCOMPARE(m_camera->operationCount(0x9107), 0);
        QVERIFY(savedFiles().isEmpty());
        // A new object on the card is not announced either while ramping.
        canonTurnDial(*m_camera, 0xD11C, 1);
        QVERIFY(waitPolls(2));
        const quint32 onCard = canonShoot(*m_camera);
        QVERIFY(waitPolls(3));
        // Absence can only be checked after the driver had its chance: the three polls before this
        // give it time to see the new object and ask for its ObjectInfo.
        QCOMPARE(operationCount(m_camera->operationLog(), 0x1008, {onCard}), 0);
        m_device->lrTimelapse()->setIsLrtMode(false);
    }

    // A pushed JPEG the ramping engine asks for is fetched into the engine's
    // own folder, never into the save folder, where a picture of the same
    // name stays as it was; the sample is gone once analysed. The engine is
    // held at the end of its analysis so the file can be seen where it is.
    void rampingSampleInPrivateFolder()
    {
        QVERIFY(open(SimPersonality::canon()));
        setCaptureToSdram(true);
        QVERIFY(lqtest::waitFor([&] { return m_device->lrTimelapse() != nullptr; }, lqtest::scaled(5000),
                                QStringLiteral("the ramping engine")));
        DslrLrTimelapse* ramping = m_device->lrTimelapse();
        ramping->setIsLrtMode(true);
        // A precondition: unless the engine is asking for a JPEG, the push would give it no sample
        // and the waits below would run out.
        QVERIFY(ramping->displayNextJpg());
        const QString mine = QDir(m_saveDir->path()).filePath(QStringLiteral("IMG_0051.JPG"));
        {
            // The inner block closes the file, so its contents are on the disk before the camera
            // pushes a picture of the same name.
            QFile file(mine);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the user's own picture");
        }
        // The engine makes its folder with the first sample.
        const auto samples = [ramping] {
            // An empty name has to be caught, as QDir("") stands for the working directory and
            // would list whatever lies there.
            const QString folder = ramping->sampleFolder();
            return folder.isEmpty() ? QStringList() : QDir(folder).entryList(QDir::Files);
        };
        // The analysis needs this mutex before it can finish, so the sample cannot disappear while
        // it is being looked at. It has to be taken before the push and released before the wait
        // for the analysis, which would otherwise run out.
        QMutexLocker held(ramping->lrtDataMutex());
        const QByteArray picture = SimFixtures::jpeg(320, 200, 51);
        const quint32 handle = canonPushObject(*m_camera, QStringLiteral("IMG_0051.JPG"), picture, Fmt::Jpeg);
        QVERIFY(waitForOps(0x9117, {handle}, 1, QStringLiteral("the transfer closed")));
        QVERIFY(lqtest::waitFor([&] { return samples() == QStringList{"IMG_0051.JPG"}; },
                                lqtest::scaled(10000), QStringLiteral("the sample in the engine's folder")));
        QCOMPARE(fileBytes(QDir(ramping->sampleFolder()).filePath(QStringLiteral("IMG_0051.JPG"))), picture);
        // Taken, so not declined to the card: the frame itself stays in the
        // save folder, under a free name beside the user's own picture.
        QCOMPARE(operationCount(m_camera->operationLog(), 0x9118, {handle}), 0);
        const QStringList saved = savedFiles();
        QCOMPARE(saved.size(), 2);
        QVERIFY(saved.contains(QStringLiteral("IMG_0051.JPG")));
        QString frame;
        // The free name is chosen by the program and not fixed here, so the frame is found as the
        // file that is not the user's.
        for (const QString& name : saved) {
            if (name != QLatin1String("IMG_0051.JPG"))
                frame = name;
        }
        QCOMPARE(fileBytes(QDir(m_saveDir->path()).filePath(frame)), picture);
        QCOMPARE(fileBytes(mine), QByteArray("the user's own picture"));
        held.unlock();
        // The analysis may not have been handed to the pool yet when the
        // file shows: no task running proves nothing until the sample is
        // gone too.
        QVERIFY(lqtest::waitFor([&] { return samples().isEmpty() && ramping->runningTasks() == 0; },
                                lqtest::scaled(10000), QStringLiteral("the analysis")));
        // Shows that the sample was really analysed and not merely deleted.
        QVERIFY(ramping->referencePoint() > 0.0);
        // Removing the sample must not touch the save folder: the same two files are there as
        // before.
        QCOMPARE(savedFiles(), saved);
        QCOMPARE(fileBytes(QDir(m_saveDir->path()).filePath(frame)), picture);
        ramping->setIsLrtMode(false);
    }

    void hostileRecords_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("size 0") << int(CanonRecordFault::SizeZero);
        QTest::newRow("size under 8") << int(CanonRecordFault::SizeUnderHeader);
        QTest::newRow("past the end") << int(CanonRecordFault::PastEnd);
        QTest::newRow("count beyond its record") << int(CanonRecordFault::CountBeyondRecord);
        QTest::newRow("name with path parts") << int(CanonRecordFault::NameWithPath);
    }
    void hostileRecords()
    {
        QFETCH(int, fault);
        QVERIFY(open(SimPersonality::canon()));
        setCaptureToSdram(true);
        // The values to compare with are read only after one more poll, so that the start-up's
        // records are in them.
        QVERIFY(waitPolls(1));
        const QVariant shutter = m_device->ptpProperty(0xD102)->currentValue();
        const QVariant iso = m_device->ptpProperty(0xD103)->currentValue();
        const QVariantList isoValues = m_device->ptpProperty(0xD103)->values();
        // The fault goes out with an event poll of the camera's; of the three polls waited for
        // next, the first has been answered for certain when the last shows.
        canonQueueFault(*m_camera, CanonRecordFault(fault));
        QVERIFY(waitPolls(3));
        // Nothing made up: the cut-off value records changed nothing.
        QCOMPARE(m_device->ptpProperty(0xD102)->currentValue(), shutter);
        if (CanonRecordFault(fault) == CanonRecordFault::CountBeyondRecord) {
            // The list that lies is dropped; the record after it is read.
            QCOMPARE(m_device->ptpProperty(0xD103)->values(), isoValues);
            // 0x58 stands in the record behind the bad list, so a false count costs only its own
            // record and not the rest.
            QCOMPARE(m_device->ptpProperty(0xD103)->currentValue().toUInt(), 0x58u);
        } else {
            QCOMPARE(m_device->ptpProperty(0xD103)->currentValue(), iso);
        }
        if (CanonRecordFault(fault) == CanonRecordFault::NameWithPath) {
            QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(0x9117) == 1; }, lqtest::scaled(10000),
                                    QStringLiteral("the transfer closed")));
            QVERIFY(lqtest::waitFor([&] { return m_device->runningJobCount() == 0; }, lqtest::scaled(5000),
                                    QStringLiteral("the job to end")));
            // The job ends when the picture is handed to the save queue; the
            // file lands after, later still on a loaded machine.
            QVERIFY2(lqtest::waitFor([&] { return savedFiles() == QStringList{QStringLiteral("x.CR2")}; },
                                     lqtest::scaled(10000), QStringLiteral("the picture saved in the folder")),
                     qPrintable(savedFiles().join(QLatin1Char(' '))));
            // The path parts of the name must not lead out of the save folder: this is where
            // "../../x.CR2" would have landed, two levels above it.
            QVERIFY(!QFile::exists(QDir(m_saveDir->path()).absoluteFilePath(QStringLiteral("../../x.CR2"))));
        }
        // The camera is still followed.
        canonTurnDial(*m_camera, 0xD101, 0x38);
        // An ordinary change after the fault has to arrive, which shows that a bad list does not
        // stop the polling.
        QVERIFY(lqtest::waitFor([&] { return m_device->ptpProperty(0xD101)->currentValue().toUInt() == 0x38; },
                                lqtest::scaled(10000), QStringLiteral("the next value")));
    }

    void liveViewAnswerDoesNotLoop()
    {
        // A camera that answers every write of the live-view output with 1
        // again: one answer per record, no write inside the write's poll.
        SimPersonality p = SimPersonality::canon();
        // Replaces the handling of all property writes, whatever the property: each one is
        // accepted and queues a 16-byte record that says 0xD1B0 is 1. The poll that follows the
        // write then brings that record.
        p.handlers.insert(0x9110, [](SimCamera& cam, const SimRequest&) {
            SimWriter w;
            w.u32(16).u32(0xC189).u32(0xD1B0).u32(1);
            cam.vendor().canonRecords.append(w.data());
            return SimReply::ok();
        });
        QVERIFY(open(p));
        // The start-up's writes went through the same handler and must not be counted.
        m_camera->clearLog();
        // The record with 1 makes the driver write 2, and the poll belonging to that write brings
        // 1 again. If this were answered too, write and poll would call each other without end,
        // and parse() would not return.
        parse(value(0xD1B0, 1));
        QCOMPARE(m_camera->operationCount(0x9110), 1);
    }
};

LQ_TEST_MAIN_CORE(TestCanonDevice)
#include "tst_canondevice.moc"
