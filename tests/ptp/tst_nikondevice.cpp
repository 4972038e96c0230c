// The Nikon driver against the simulated Nikon camera: initialisation, both
// event poll forms, downloads of buffer-memory captures, the high-speed read,
// the wireless flashes and groups, and event blocks that lie about their
// counts. The camera engine is reached through an in-process transport that
// hands each PTP command to the simulator and files its answers as USB
// containers; it can call itself any transport type, which is how the
// PTP/IP-only session reads are tested. The USB transport itself is tested
// with the driver in tst_nikonusb.

#include "camerarun.h"
#include "lqtest.h"
#include "signallog.h"
#include "simbridge.h"

#include "device/dslrcommunicatorbase.h"
#include "image/dslrimagemanager.h"
#include "ptp/nikon/nikonflash.h"
#include "ptp/nikon/nikonflashgroup.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpdeviceinfo.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptpproperty.h"
#include "core/dslrsettings.h"

#include "simcamera.h"
#include "simwire.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

using namespace lqsim;

namespace {

// One expected operation: its code and, when given, its parameters.
struct Op
{
    // Compared with a log record's code; inOrder() looks at params only when anyParams is false.
    quint16 code;
    QVector<quint32> params;
    bool anyParams = false;
};
// Sets anyParams, so only the code has to match. That is not the same as op(code, {}), which
// accepts only an operation sent without parameters.
Op op(quint16 code) { return {code, {}, true}; }
Op op(quint16 code, const QVector<quint32>& params) { return {code, params, false}; }

// Writes the code as four hex digits and the parameters as unpadded hex, so 0x1014 with 0xD1A3
// becomes "1014(d1a3)" and an operation without parameters ends in "()". Comparing these strings
// instead of the records makes a failed QCOMPARE readable.
QString describe(quint16 code, const QVector<quint32>& params)
{
    QStringList p;
    for (quint32 v : params)
        p << QString::number(v, 16);
    return QStringLiteral("%1(%2)").arg(code, 4, 16, QLatin1Char('0')).arg(p.join(QLatin1Char(',')));
}
QString describe(const SimOpRecord& r) { return describe(r.code, r.params); }

// Whether `expected` appears in the log in this order (other operations may
// come between); `why` names the first one missing.
bool inOrder(const QVector<SimOpRecord>& log, const QVector<Op>& expected, QString* why)
{
    // The position moves only forward and is shared by all expectations, so the log is walked once
    // and the order of `expected` is enforced by where the previous match ended.
    int at = 0;
    for (const Op& e : expected) {
        while (at < log.size() && !(log[at].code == e.code && (e.anyParams || log[at].params == e.params)))
            ++at;
        // Running off the end also happens when the operation was sent, but before the previous
        // match. It is then named as missing although it appears in the log printed after it.
        if (at == log.size()) {
            QStringList seen;
            for (const SimOpRecord& r : log)
                seen << describe(r);
            *why = QStringLiteral("missing %1 (%2) in order; log: %3")
                       .arg(e.code, 4, 16, QLatin1Char('0'))
                       .arg(e.anyParams ? QStringLiteral("any") : describe(e.code, e.params))
                       .arg(seen.join(QLatin1Char(' ')));
            return false;
        }
        // Step past the matched record. Without this, an operation expected twice in a row would
        // be satisfied by a single record.
        ++at;
    }
    return true;
}

using lqtest::fileBytes;

// Takes the personality by value, so the caller's copy keeps its list. Only the listed operations
// change here; the handlers stay in place.
SimPersonality withoutOperations(SimPersonality p, const QVector<quint16>& codes)
{
    for (quint16 c : codes)
        p.operations.removeAll(c);
    return p;
}

// The 0x941C answer replaced: the first poll gets `first`, later ones the
// camera's real event list.
SimPersonality withFirstEventBlock(const QByteArray& first)
{
    SimPersonality p = SimPersonality::nikon(0x0430);
    // The lambda is copied into the handler table, and the personality is copied again on its way
    // to the camera. The shared pointer keeps one count for all those copies, and the atomic keeps
    // it right whichever thread answers the poll.
    auto polls = std::make_shared<std::atomic<int>>(0);
    // Fetched before the insert below replaces the entry under the same code; afterwards the real
    // handler could no longer be reached.
    const SimHandler real = p.handlers.value(0x941C);
    p.handlers.insert(0x941C, [first, polls, real](SimCamera& cam, const SimRequest& rq) {
        // The increment yields the old value, so only the first call sees 0 and sends `first`.
        if ((*polls)++ == 0)
            return SimReply::withData(first);
        return real(cam, rq);
    });
    return p;
}

} // namespace

// Runs the driver on its own thread against a simulator that logs the operations it receives.
// Tests act on the simulator or the driver and then wait for a condition with a time limit,
// because the effect of an event shows up some time after it is raised.
class TestNikonDevice : public QObject
{
    Q_OBJECT
private:
    // Owned here but lent to the SimBridge as a plain pointer, so it has to outlive the transport.
    // cleanup() therefore resets it only after the run has stopped.
    std::unique_ptr<SimCamera> m_camera;
    // A QPointer turns null when the driver object is deleted, so it does not dangle once the run
    // has ended.
    QPointer<PtpDeviceNikon> m_device;
    // The camera's run; m_device is the same camera, typed for its checks.
    lqtest::CameraRun m_run;
    // A new folder for each test and data row, so a file such as Dslr0001.JPG from one row cannot
    // satisfy the next.
    std::unique_ptr<QTemporaryDir> m_saveDir;

    // Builds the chain from the bottom up: the simulator, the bridge that talks to it, then the
    // driver that uses the bridge. The result is true only when the driver also reports itself
    // initialised, so code after QVERIFY(open(...)) may rely on m_device.
    bool open(const SimPersonality& personality, quint8 type = DslrCommunicatorBase::COMMUNICATOR_USB)
    {
        m_camera.reset(new SimCamera(personality));
        auto* transport = new lqtest::SimBridge(m_camera.get(), type);
        if (!lqtest::startTransport(transport, QStringLiteral("sim communicator"), 5000, QStringLiteral("the transport")))
            return false;
        auto* device = new PtpDeviceNikon(transport);
        m_device = device;
        return m_run.start(device, 20000, QStringLiteral("the camera to initialise")) && m_run.initialised();
    }

    // Runs `call` on the camera's thread and waits for it.
    void onDevice(const std::function<void()>& call)
    {
        // The blocking connection returns after `call` has finished, which is why callers may
        // capture locals by reference. It must not be used from the camera's own thread, since
        // that thread would wait for itself.
        QMetaObject::invokeMethod(m_device, call, Qt::BlockingQueuedConnection);
    }

    // Watches the simulator's count, not the driver's state. The first poll comes after the
    // initialisation operations, so a log taken once this returns true contains them.
    bool waitForPoll(quint16 operation)
    {
        return lqtest::waitFor([&] { return m_camera->operationCount(operation) > 0; }, lqtest::scaled(5000),
                               QStringLiteral("the first event poll"));
    }

    // The code and the parameters both have to match. A match already in the log ends the wait at
    // once, so clear the log first where the same operation may have been sent earlier.
    bool waitForOp(quint16 code, const QVector<quint32>& params, const QString& what)
    {
        return lqtest::waitFor([&] { return operationCount(m_camera->operationLog(), code, params) > 0; },
                               lqtest::scaled(5000), what);
    }

private slots:
    void initTestCase()
    {
        // Makes the first call to instance() on the test's thread, before any driver is running.
        DslrImageManager::instance();
    }

    // Qt Test calls this before each test function and again before each data row.
    void init()
    {
        m_saveDir.reset(new QTemporaryDir);
        QVERIFY(m_saveDir->isValid());
        lqtest::prepareCameraSettings(m_saveDir->path());
        // The settings object is shared by all tests, and highSpeedReadGivesTheSameFile() switches
        // this one off, so it is put back here.
        DslrSettings::instance()->setUseNikonHighSpeed(true);
    }

    void cleanup()
    {
        // Comes first because the driver still reaches the camera and the save folder until the
        // run has stopped. If stopping fails, QVERIFY returns and neither is pulled away under it.
        // closeGivesTheCameraBack() has already stopped the run, so a second stop() has to succeed
        // too.
        QVERIFY(m_run.stop());
        m_camera.reset();
        m_saveDir.reset();
        // Objects given to deleteLater() on this thread are deleted now instead of during the next
        // test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void initialisationOperationLog_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("sessionReads");
        QTest::newRow("USB") << int(DslrCommunicatorBase::COMMUNICATOR_USB) << false;
        // The relay row shows that the extra session reads belong to PTP/IP alone and not to
        // everything that is not USB.
        QTest::newRow("relay") << int(DslrCommunicatorBase::COMMUNICATOR_RELAY) << false;
        QTest::newRow("PTP/IP") << int(DslrCommunicatorBase::COMMUNICATOR_PTPIP) << true;
    }
    void initialisationOperationLog()
    {
        QFETCH(int, type);
        QFETCH(bool, sessionReads);
        // Set before open(), because the clock is written during the initialisation.
        DslrSettings::instance()->setSyncDslrTime(true);
        QVERIFY(open(SimPersonality::nikon(0x0430), quint8(type)));
        // The poll is the last operation expected below, so the log is complete for these checks
        // once it has been seen.
        QVERIFY(waitForPoll(0x941C));
        const QVector<SimOpRecord> log = m_camera->operationLog();

        // Session first; the five reads only for a camera reached over Wi-Fi.
        QVector<Op> session = {op(0x1003), op(0x1002, {1})};
        if (sessionReads) {
            for (quint32 code : {0xD250u, 0xD251u, 0xD241u, 0xD244u, 0xD247u})
                session.append(op(0x9504, {code}));
        }
        session.append(op(0x1001));
        // Guards log[i] in the loop below, which indexes the log by the session's positions.
        QVERIFY(log.size() > session.size());
        // Unlike inOrder(), this compares position by position, so an extra operation inside the
        // session part fails. Where any parameters are allowed, the record's own are put on both
        // sides and only the code decides.
        for (int i = 0; i < session.size(); ++i)
            QCOMPARE(describe(log[i]), describe(session[i].code, session[i].anyParams ? log[i].params : session[i].params));
        // Counted over the whole log, so a read of 0xD250 sent later over USB or the relay would
        // fail too.
        QCOMPARE(operationCount(log, 0x9504, {0xD250}), sessionReads ? 1 : 0);

        QVector<Op> rest;
        // The property descriptions are expected in the order in which the simulated camera lists
        // its properties.
        for (quint16 code : m_camera->listedPropertyCodes())
            rest.append(op(0x1014, {code}));
        // From here only the order counts. 0x500E and 0x5013 are each written and then described
        // again, so their 0x1014 has to follow their 0x1016.
        rest += {op(0x9209), op(0x1016, {0xD1F0}), op(0x90CA), op(0x1014, {0xD1A3}), op(0x1014, {0xD1B1}),
                 op(0x1004), op(0x1005, {0x00010001}), op(0x1015, {0xD1A2}), op(0x1015, {0xD0A4}),
                 op(0x1016, {0x500E}), op(0x1014, {0x500E}), op(0x1016, {0x5013}), op(0x1014, {0x5013}),
                 op(0x1014, {0xD1A6}), op(0x1016, {0x5011}), op(0x9415, {0})};
        // The groups are addressed by one bit each, from 1 to 128, which makes the eight groups
        // counted in flashesAndGroupsReadAndWritten().
        for (quint32 group : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u})
            rest.append(op(0x9418, {group}));
        rest.append(op(0x941C));
        QString why;
        QVERIFY2(inOrder(log, rest, &why), qPrintable(why));

        // The application-mode write is one raw byte.
        for (const SimOpRecord& r : log) {
            // Only the first such write is looked at. The loop would pass without finding one, but
            // the order check above has already required it.
            if (r.code == 0x1016 && r.params == QVector<quint32>({0xD1F0})) {
                QCOMPARE(r.dataOutSize, 1);
                break;
            }
        }
        // The clock went in as the camera's date text.
        const QString clock = m_camera->propertyValue(0x5011).toString();
        // An invalid QDateTime means the text does not fit the format. The time itself is not
        // compared, so a slow run does not matter.
        QVERIFY2(QDateTime::fromString(clock, QStringLiteral("yyyyMMddThhmmss")).isValid(), qPrintable(clock));
        QCOMPARE(m_device->eventOperation(), quint16(0x941C));
        QVERIFY(m_device->hasHostMode());
        QVERIFY(m_device->hasLiveview());
        QVERIFY(m_device->hasAngleLevel());
        QCOMPARE(m_device->remainingFreeImages(), QStringLiteral("[512]"));
        // Host mode was not on, so the rewrite leaves the program read-only.
        QVERIFY(!m_device->isHostModeEnabled());
    }

    void modelsThatLeaveOperationsOut()
    {
        // A model (0x042C) that answers its vendor operations without
        // listing them: the driver adds them, asks for the vendor property
        // list and the shutter speed, and polls with the short form.
        SimPersonality p = SimPersonality::nikon(0x042C);
        // The same twelve codes that productTable() in tst_nikonevents.cpp expects for this
        // product id, so the table and the driver's use of it are tested against one list.
        const QVector<quint16> unlisted = {0x90C1, 0x90C2, 0x90C7, 0x90C8, 0x9201, 0x9202, 0x9203,
                                           0x9204, 0x9205, 0x9207, 0x9504, 0x90CA};
        p = withoutOperations(p, unlisted + QVector<quint16>({0x941C}));
        // 0x941C is left out of this set: it is neither listed nor answered in secret, which is
        // what leaves 0x90C7 as the form to poll with.
        for (quint16 c : unlisted)
            p.hiddenOperations.insert(c);
        QVERIFY(open(p));
        QVERIFY(waitForPoll(0x90C7));
        QString why;
        // 0x90CA is itself one of the unlisted operations, so finding it in the log shows that the
        // driver uses what it has added.
        QVERIFY2(inOrder(m_camera->operationLog(),
                         {op(0x1001), op(0x1014, {0xD100}), op(0x90CA), op(0x1014, {0xD1A3}), op(0x90C7)}, &why),
                 qPrintable(why));
        QCOMPARE(m_device->eventOperation(), quint16(0x90C7));
        QVERIFY(m_device->hasLiveview());
        QVERIFY(m_device->hasFocusMovement());
        QVERIFY(!m_device->hasApertureRamping());
    }

    void eventPaths_data()
    {
        QTest::addColumn<bool>("longForm");
        // The parameters expected of 0x9415 after the event 0xC122 with {1, 0x1003}. The long form
        // passes on both values, so the driver can ask for that one item of flash 1.
        QTest::addColumn<QVector<quint32>>("flashRead");
        QTest::newRow("0x941C") << true << QVector<quint32>({1, 0x1003});
        // The short form carries one parameter: the flash is read whole.
        QTest::newRow("0x90C7") << false << QVector<quint32>({1});
    }
    void eventPaths()
    {
        QFETCH(bool, longForm);
        QFETCH(QVector<quint32>, flashRead);
        SimPersonality p = SimPersonality::nikon(0x0430);
        if (!longForm)
            p = withoutOperations(p, {0x941C});
        QVERIFY(open(p));
        QCOMPARE(m_device->eventOperation(), quint16(longForm ? 0x941C : 0x90C7));
        QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(longForm ? 0x941C : 0x90C7) > 0; },
                                lqtest::scaled(5000), QStringLiteral("the event poll")));
        // The driver settles on one form; the other is not even tried once.
        QCOMPARE(m_camera->operationCount(longForm ? 0x90C7 : 0x941C), 0);

        m_camera->raiseEvent(0xC122, {1, 0x1003});
        QVERIFY(waitForOp(0x9415, flashRead, QStringLiteral("the flash to be read again")));

        // A full card: DevicePropChanged of 0xD1F1 to 0 gives "[E]".
        m_camera->setPropertyValue(0xD1F1, 0);
        QVERIFY(lqtest::waitFor([&] { return m_device->remainingFreeImages() == QLatin1String("[E]"); },
                                lqtest::scaled(5000), QStringLiteral("the remaining-images text")));
        // A second change shows that the text leaves "[E]" again when the count rises.
        m_camera->setPropertyValue(0xD1F1, 37);
        QVERIFY(lqtest::waitFor([&] { return m_device->remainingFreeImages() == QLatin1String("[37]"); },
                                lqtest::scaled(5000), QStringLiteral("the remaining-images text")));

        // Mirror up and down: the busy bit and the mirror state, which the
        // camera's thread sets one after the other.
        m_camera->raiseEvent(0xC106);
        // Both are part of one condition. Waiting for the bit and then testing isMirrorUp() could
        // hit the moment between the two changes.
        QVERIFY(lqtest::waitFor(
            [&] { return (m_device->busyStatus() & DslrDeviceBase::BUSY_MIRROR_UP) != 0 && m_device->isMirrorUp(); },
            lqtest::scaled(5000), QStringLiteral("mirror up")));
        m_camera->raiseEvent(0xC107);
        QVERIFY(lqtest::waitFor(
            [&] { return (m_device->busyStatus() & DslrDeviceBase::BUSY_MIRROR_UP) == 0 && !m_device->isMirrorUp(); },
            lqtest::scaled(5000), QStringLiteral("mirror down")));
    }

    void repeatedCardObjectIsAnnouncedOnce()
    {
        QVERIFY(open(SimPersonality::nikon(0x0430)));
        const quint32 a = m_camera->addJpeg(QStringLiteral("DSC_0042.JPG"), 320, 200, 3);
        // Keeps any ObjectInfo read from before the two events out of the count of two.
        m_camera->clearLog();
        m_camera->raiseEvent(0x4002, {a});
        m_camera->raiseEvent(0x4002, {a});
        // Two reads show that both events have reached the driver, so the checks for missing
        // downloads do not run before there was anything to react to.
        QVERIFY(lqtest::waitFor([&] { return operationCount(m_camera->operationLog(), 0x1008, {a}) == 2; },
                                lqtest::scaled(5000), QStringLiteral("both ObjectInfo reads")));
        // Left on the card: nothing is downloaded.
        QCOMPARE(m_camera->operationCount(0x101B), 0);
        QCOMPARE(m_camera->operationCount(0x9400), 0);
        QVERIFY(QDir(m_saveDir->path()).entryList(QDir::Files).isEmpty());
    }

    void bufferCaptureSavedUnderTheCounterName_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("eventHandle");
        QTest::newRow("0x0430") << 0x0430 << true;
        QTest::newRow("0x0428") << 0x0428 << true;
        // Older models read their buffer picture under one fixed handle.
        QTest::newRow("0x0410") << 0x0410 << false;
    }
    void bufferCaptureSavedUnderTheCounterName()
    {
        QFETCH(int, product);
        QFETCH(bool, eventHandle);
        // The counter names the file: 1 gives Dslr0001.JPG, and a saved picture moves it to 2.
        DslrSettings::instance()->setImageNumber(1);
        QVERIFY(open(SimPersonality::nikon(quint16(product))));
        m_camera->clearLog();
        // The shutter as the camera's own button (capture is the camera's
        // business here): a picture into buffer memory, 0xC101 and 0xC102.
        PtpCommand capture(0x90C0);
        capture.addParam(0xFFFFFFFF);
        // Sent through the communicator and not through a capture call of the driver, so the
        // driver learns of the picture only from the camera's events.
        QVERIFY(m_device->communicator()->execute(&capture));
        QVERIFY(capture.isResponseOk());
        const QVector<quint32> handles = m_camera->capturedHandles();
        QVERIFY(!handles.isEmpty());
        const quint32 handle = handles.last();
        // For 0x0430 and 0x0428 this is the handle of the new picture; for 0x0410 it is
        // 0xFFFF0001, whatever handle the simulator gave out.
        const quint32 asked = eventHandle ? handle : 0xFFFF0001u;
        QVERIFY(waitForOp(0x1008, {asked}, QStringLiteral("the ObjectInfo of the buffer picture")));
        const QString path = QDir(m_saveDir->path()).filePath(QStringLiteral("Dslr0001.JPG"));
        if (!eventHandle) {
            // No such object on this simulated camera: nothing is saved and
            // the counter is not used.
            QTest::qWait(lqtest::scaled(300));
            QVERIFY(!QFile::exists(path));
            QCOMPARE(DslrSettings::instance()->nextImageNumber(false), 1);
            return;
        }
        // Compares the contents and not just the existence of the file, so a partly written file
        // keeps the wait going.
        QVERIFY(lqtest::waitFor([&] { return fileBytes(path) == m_camera->capturedData(handle); },
                                lqtest::scaled(10000), QStringLiteral("Dslr0001.JPG with the picture")));
        QCOMPARE(DslrSettings::instance()->nextImageNumber(false), 2);
        // Downloads after a capture never take the high-speed read.
        QCOMPARE(m_camera->operationCount(0x9400), 0);
        // Waited for and not checked at once, since the file can be complete shortly before the
        // busy bit is cleared.
        QVERIFY(lqtest::waitFor([&] { return (m_device->busyStatus() & DslrDeviceBase::BUSY_DOWNLOAD) == 0; },
                                lqtest::scaled(5000), QStringLiteral("the download to end")));
    }

    // The high-speed operation 0x9400 needs both the setting and the application mode. With either
    // one off, the driver has to fall back to 0x101B.
    void highSpeedReadGivesTheSameFile_data()
    {
        QTest::addColumn<bool>("setting");
        QTest::addColumn<bool>("applicationMode");
        QTest::addColumn<quint16>("operation");
        QTest::newRow("on") << true << true << quint16(0x9400);
        QTest::newRow("off") << false << true << quint16(0x101B);
        QTest::newRow("on, application mode off") << true << false << quint16(0x101B);
    }
    void highSpeedReadGivesTheSameFile()
    {
        QFETCH(bool, setting);
        QFETCH(bool, applicationMode);
        QFETCH(quint16, operation);
        DslrSettings::instance()->setUseNikonHighSpeed(setting);
        QVERIFY(open(SimPersonality::nikon(0x0430)));
        // Three chunks and a bit.
        const quint32 handle = m_camera->addRaw(QStringLiteral("DSC_0100.NEF"), 3 * 1048576 + 4321, 11);
        if (applicationMode) {
            // The driver wrote 0xD1F0 = 1 without reading it back; read it.
            onDevice([this] { m_device->refreshPropertyDescription(0xD1F0); });
            QCOMPARE(m_device->ptpProperty(0xD1F0)->currentValue().toInt(), 1);
        } else {
            m_camera->setPropertyValue(0xD1F0, 0, false);
            // The value was changed on the camera's side; the refresh makes the driver's own copy
            // say 0 before the download starts.
            onDevice([this] { m_device->refreshPropertyDescription(0xD1F0); });
        }
        // Only the reads of the download below may count towards `operation`.
        m_camera->clearLog();
        QString path;
        // Runs on the camera's thread, and the blocking call keeps `path` valid meanwhile. If
        // there is no ObjectInfo, `path` stays empty and the comparison below fails.
        onDevice([this, handle, &path] {
            std::unique_ptr<PtpObjectInfo> info(m_device->getObjectInfo(handle));
            if (info)
                path = m_device->downloadToSaveFolder(info.get(), nullptr);
        });
        // A picture from the card keeps its own name, unlike the buffer pictures that are named by
        // the counter.
        QCOMPARE(path, QDir(m_saveDir->path()).filePath(QStringLiteral("DSC_0100.NEF")));
        QCOMPARE(fileBytes(path), m_camera->objectData(handle));
        // The file has 3 * 1048576 + 4321 = 3150049 bytes: three full chunks and a fourth read for
        // the last 4321.
        QVERIFY(m_camera->operationCount(operation) >= 4);
        // The two reads are not mixed within one file.
        QCOMPARE(m_camera->operationCount(operation == 0x9400 ? 0x101B : 0x9400), 0);
    }

    void flashesAndGroupsReadAndWritten()
    {
        QVERIFY(open(SimPersonality::nikon(0x0430)));
        QCOMPARE(m_device->nikonFlashCount(), 1);
        NikonFlash* flash = m_device->nikonFlash(1);
        QVERIFY(flash);
        // nikonFlash() takes the flash's number and nikonFlashAt() a position from 0; both have to
        // lead to the same object.
        QCOMPARE(m_device->nikonFlashAt(0), flash);
        QCOMPARE(flash->name(), QStringLiteral("SB-5001"));
        QCOMPARE(flash->flashGroup(), 2u);
        QCOMPARE(flash->status(), uchar(1));
        QVERIFY(flash->canTest());

        QCOMPARE(m_device->nikonFlashGroupCount(), 8);
        QStringList names;
        for (int i = 0; i < m_device->nikonFlashGroupCount(); ++i)
            names << m_device->nikonFlashGroupAt(i)->groupName();
        QCOMPARE(names, QStringList({"Master", "Group A", "Group B", "Group C", "Group D", "Group E", "Group F",
                                     "Master"}));
        // Groups are asked for by their bit and not by position: 2 is the second of them and 8 the
        // fourth.
        NikonFlashGroup* groupA = m_device->nikonFlashGroup(2);
        QVERIFY(groupA && groupA->isValid());
        // A group has its object even when it is not valid, so the count of 8 says nothing about
        // which groups can be used.
        QVERIFY(!m_device->nikonFlashGroup(8)->isValid());

        // A group setting goes with 0x941A and the group is read back.
        PtpProperty* compensation = groupA->property(0x4002);
        QVERIFY(compensation);
        QCOMPARE(compensation->currentValue().toInt(), 0);
        m_camera->clearLog();
        m_device->setDslrPropertyValue(compensation, QVariant(-6));
        QVERIFY(waitForOp(0x9418, {2, 0x4002}, QStringLiteral("the group read back")));
        // The read in the log only shows that the camera was asked; the property changes once the
        // answer has been handled, hence a second wait.
        QVERIFY(lqtest::waitFor([&] { return compensation->currentValue().toInt() == -6; }, lqtest::scaled(5000),
                                QStringLiteral("the new compensation")));
        QCOMPARE(m_camera->operationCount(0x941A), 1);
        // A value the camera refuses is not read back and changes nothing.
        m_device->setDslrPropertyValue(compensation, QVariant(30));
        // The count includes the accepted write from above, so the refused one is the second.
        QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(0x941A) == 2; }, lqtest::scaled(5000),
                                QStringLiteral("the refused write")));
        // Still the one read that followed the accepted write.
        QCOMPARE(operationCount(m_camera->operationLog(), 0x9418, {2, 0x4002}), 1);
        QCOMPARE(compensation->currentValue().toInt(), -6);

        // A single flash takes no settings: nothing is sent.
        m_device->setDslrPropertyValue(flash->property(0x1001), QVariant(QStringLiteral("X")));
        flash->testFlash();
        // Sent after the setting, so waiting for it gives a write for the setting time to appear
        // before the counts below are checked.
        QVERIFY(waitForOp(0x941B, {0, 1}, QStringLiteral("the test firing")));
        QCOMPARE(m_camera->operationCount(0x941A), 2);
        // Counted since the log was cleared above, so the group settings did not go out as
        // ordinary property writes either.
        QCOMPARE(m_camera->operationCount(0x1016), 0);
        QCOMPARE(flash->name(), QStringLiteral("SB-5001"));

        // The camera reports the flash gone, then back.
        lqtest::SignalLog removed(m_device.data(), &PtpDeviceNikon::nikonFlashRemoved);
        lqtest::SignalLog added(m_device.data(), &PtpDeviceNikon::nikonFlashAdded);
        // Tells when the removed flash is deleted. From then on `flash` points to freed memory and
        // must not be used.
        QPointer<NikonFlash> held(flash);
        m_camera->raiseEvent(0xC121, {1});
        QVERIFY(lqtest::waitFor([&] { return removed.count() == 1 && m_device->nikonFlashCount() == 0; },
                                lqtest::scaled(5000), QStringLiteral("the flash to go")));
        QCOMPARE(removed.at(0).at(0).toUInt(), 1u);
        // Waiting lets this thread handle the deletion, which may come after the signal and the
        // new count.
        QVERIFY(lqtest::waitFor([&] { return held.isNull(); }, lqtest::scaled(5000),
                                QStringLiteral("the removed flash to be deleted on this thread")));
        m_camera->raiseEvent(0xC120, {1});
        QVERIFY(lqtest::waitFor([&] { return added.count() == 1; }, lqtest::scaled(5000),
                                QStringLiteral("the flash to come back")));
        QCOMPARE(m_device->nikonFlashCount(), 1);
        // Looked up again, because the returned flash is a new object.
        QCOMPARE(m_device->nikonFlash(1)->name(), QStringLiteral("SB-5001"));
    }

    // The rows share one intact first record, 0x4006 with 0xD1F1, and differ in the damage after
    // it, so one test body can expect the same result from all of them.
    void hostileEventBlocksEndCleanly_data()
    {
        QTest::addColumn<QByteArray>("block");
        SimWriter hostile;
        // The count promises 4294967295 records, but the block ends after a single one of 8 bytes.
        hostile.u32(0xFFFFFFFF).u16(0x4006).u16(1).u32(0xD1F1);
        QTest::newRow("count 0xFFFFFFFF") << hostile.data();
        SimWriter cut;
        // The second record announces one parameter of four bytes and ends after two of them.
        cut.u32(2).u16(0x4006).u16(1).u32(0xD1F1).u16(0x4006).u16(1).u16(0xD1);
        QTest::newRow("second record cut") << cut.data();
        SimWriter params;
        // The second record claims 65535 parameters, which would take 262140 bytes; four are
        // there.
        params.u32(2).u16(0x4006).u16(1).u32(0xD1F1).u16(0x4006).u16(0xFFFF).u32(0xD1F1);
        QTest::newRow("parameter count 0xFFFF") << params.data();
    }
    void hostileEventBlocksEndCleanly()
    {
        QFETCH(QByteArray, block);
        SimPersonality p = withFirstEventBlock(block);
        QVERIFY(open(p));
        // The whole record before the damage is handled ...
        QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(0x941C) >= 3; }, lqtest::scaled(5000),
                                QStringLiteral("the poll to go on after the bad block")));
        // Descriptions of 0xD1F1 are counted between the first and the second poll only, because
        // the initialisation has already described the property once. In the 0xFFFF row the broken
        // record names 0xD1F1 as well, so handling it too would give 2.
        int described = 0;
        const QVector<SimOpRecord> log = m_camera->operationLog();
        for (int i = 0; i < log.size(); ++i) {
            if (log[i].code == 0x941C) {
                // ... right after the first poll, once.
                for (int j = i + 1; j < log.size() && log[j].code != 0x941C; ++j)
                    described += log[j].code == 0x1014 && log[j].params == QVector<quint32>({0xD1F1}) ? 1 : 0;
                break;
            }
        }
        QCOMPARE(described, 1);
        QVERIFY(m_device->isInitialized());
        // ... and the camera still answers to its events.
        m_camera->setPropertyValue(0xD1F1, 0);
        QVERIFY(lqtest::waitFor([&] { return m_device->remainingFreeImages() == QLatin1String("[E]"); },
                                lqtest::scaled(5000), QStringLiteral("a later event")));
    }

    void remainingImagesPerStorage()
    {
        SimPersonality p = SimPersonality::nikon(0x0430);
        // With 0xD1F1 gone, the remaining count cannot come from that property as it does in
        // eventPaths().
        p.properties.erase(std::remove_if(p.properties.begin(), p.properties.end(),
                                          [](const SimProperty& q) { return q.code == 0xD1F1; }),
                           p.properties.end());
        QVERIFY(open(p));
        // Any number in brackets will do, but "[E]" does not match.
        QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d+\\]$")).match(m_device->remainingFreeImages()).hasMatch());
        // The card goes before the event is raised, so whatever the driver reads in response
        // already finds the slot empty.
        m_camera->setCardPresent(false);
        m_camera->raiseEvent(0x400C, {0x00010000});
        QVERIFY(lqtest::waitFor([&] { return m_device->remainingFreeImages() == QLatin1String("[E]"); },
                                lqtest::scaled(5000), QStringLiteral("the text of a slot without card")));
    }

    void closeGivesTheCameraBack()
    {
        QVERIFY(open(SimPersonality::nikon(0x0430)));
        // The initialisation writes 0xD1F0 too; without clearing, that earlier write would still
        // be in the log.
        m_camera->clearLog();
        QVERIFY(m_run.stop());
        QString why;
        // The application mode is given back last, after the write to 0xD10B and the 0x90C2.
        QVERIFY2(inOrder(m_camera->operationLog(), {op(0x1016, {0xD10B}), op(0x90C2, {0}), op(0x1016, {0xD1F0})}, &why),
                 qPrintable(why));
        QCOMPARE(m_camera->propertyValue(0xD1F0).toInt(), 0);
        QCOMPARE(m_camera->propertyValue(0xD10B).toInt(), 0);
        // 0x1003 is sent at the start of the session, as initialisationOperationLog() shows, but
        // not when the driver closes.
        QCOMPARE(m_camera->operationCount(0x1003), 0);
    }
};

LQ_TEST_MAIN_CORE(TestNikonDevice)
#include "tst_nikondevice.moc"
