// PTP over USB end to end: the real libusb on the "USB communicator" thread
// against the simulated camera on the umockdev testbed, with the camera's
// faults. Runs under umockdev-wrapper.

#include "lqtest.h"
#include "signallog.h"

#include "device/downloadfile.h"
#include "device/dslrbuffer.h"
#include "image/dslrimageprogress.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpdeviceinfo.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptppartialprocessor.h"
#include "ptp/ptpproperty.h"
#include "core/threadworker.h"

#include "simcamera.h"
#include "simusbdevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <thread>

using namespace lqsim;

// QFETCH and addColumn carry a SimFault through Qt's meta type system in faults(), which needs
// this declaration. It has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(lqsim::SimFault)

namespace {
// Used both for the size of a request and for the processor's step, so the two agree. A file of
// 2621440 bytes is 2.5 chunks: 1048576, 1048576 and 524288.
constexpr quint32 kChunk = 1048576;

// Neither reader checks bounds: the caller must know that the array reaches past the field.
// Reading through a byte pointer makes unaligned offsets fine.
quint16 u16At(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(b.constData()) + at); }
quint32 u32At(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(b.constData()) + at); }

using lqtest::fileBytes;
}

// One simulated camera serves the whole run, while a test that needs a transport starts its own
// and cleanup() takes it down. What a test leaves in the camera (objects, property values) and in
// the download folder is therefore still there for the next one. The test thread calls execute()
// directly and blocks; starting and stopping are posted to the transport's own thread.
class TestPtpUsb : public QObject
{
    Q_OBJECT
private:
    SimCamera* m_camera = nullptr;
    SimUsbDevice* m_usb = nullptr;
    // Turns null when the transport is destroyed on its own thread, which is how stopTransport()
    // learns that it has gone.
    QPointer<PtpCommunicatorUsb> m_transport;
    // Atomic because the transport's thread may raise it while the test thread reads it.
    std::atomic<int> m_errors{0};
    QTemporaryDir m_dir;

    // The signal is connected before the start is posted, so an error during the open is counted
    // too. Returns false if the camera is not open in time.
    bool startTransport()
    {
        auto* transport = new PtpCommunicatorUsb;
        transport->setUsbIds(m_camera->personality().usbVendorId, m_camera->personality().usbProductId);
        // Zeros name no particular place, so the ids pick the camera; compare
        // wrongPositionIsNotOpened(), where a place is given and must match.
        transport->setBusPortAddress(0, 0, 0);
        m_errors = 0;
        // The direct connection counts in the emitting thread at once, without waiting for the
        // test's event loop to turn.
        connect(transport, &DslrCommunicatorBase::communicatorError, transport, [this] { ++m_errors; }, Qt::DirectConnection);
        new ThreadWorker(QStringLiteral("USB communicator"), transport);
        m_transport = transport;
        QMetaObject::invokeMethod(transport, "startCommunicator", Qt::QueuedConnection);
        return lqtest::waitFor([&] { return m_transport && m_transport->isInitialized(); }, lqtest::scaled(10000),
                               QStringLiteral("the USB transport to open the simulated camera"));
    }

    // Both calls are posted to the same thread and run in that order, so the transport is stopped
    // before it is deleted. Calling this again does nothing once the pointer is null, which lets
    // cleanup() and cleanupTestCase() both use it.
    void stopTransport()
    {
        if (!m_transport)
            return;
        QMetaObject::invokeMethod(m_transport, "stopCommunicator", Qt::QueuedConnection);
        QMetaObject::invokeMethod(m_transport, "deleteLater", Qt::QueuedConnection);
        lqtest::waitFor([&] { return m_transport.isNull(); }, lqtest::scaled(20000), QStringLiteral("the transport to go"));
    }

    // True means the exchange was carried through, not that the camera agreed: a busy camera gives
    // true with response 0x2019. Check isResponseOk() as well.
    bool run(PtpCommand& command) { return m_transport && m_transport->execute(&command); }

    // A QVERIFY that fails in here leaves only this helper; the test is marked as failed but its
    // body runs on.
    void openSession()
    {
        PtpCommand open(0x1002);
        open.addParam(1);
        QVERIFY(run(open));
        // 0x201E is PTP's "session already open". The camera outlives the transports, so a session
        // from an earlier test may still stand.
        QVERIFY(open.responseCode() == 0x2001 || open.responseCode() == 0x201E);
    }

    // GetObjectInfo, then the chunked download as the generic camera runs it.
    bool download(quint32 handle, QString* path, PtpCommand& command, bool keepName = true)
    {
        // If this step fails, the path is left untouched, and faults() relies on that to tell an
        // early failure from a failed download.
        PtpCommand info(0x1008);
        info.addParam(handle);
        if (!run(info) || !info.isResponseOk())
            return false;
        PtpObjectInfo object(handle);
        if (!object.parse(info.dataIn()))
            return false;
        *path = object.localFilePath(m_dir.path(), keepName);
        // A file smaller than a chunk is asked for by its own size: 3000 bytes give 3000, while
        // 2621440 bytes give 1048576 for the first request.
        command.addParam(handle).addParam(0).addParam(qMin(kChunk, object.compressedSize()));
        // With a processor set, a single execute() fetches the following chunks as well;
        // downloadInThreeChunks() checks the requests this makes.
        command.setPartialProcessor(new PtpPartialProcessor(&object, *path, kChunk, false));
        const bool carried = run(command);
        // Where the finished file went: under the wished name, or a free one
        // beside it.
        if (command.partialProcessor() && command.partialProcessor()->isFinished())
            *path = command.partialProcessor()->filePath();
        return carried;
    }

private slots:
    void initTestCase()
    {
        // Checked before anything is created. A failure in initTestCase() makes QtTest skip all
        // the tests.
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
        QVERIFY(m_dir.isValid());
        m_camera = new SimCamera(SimPersonality::generic());
        // The device keeps working with this camera, so the camera must live longer.
        m_usb = new SimUsbDevice(m_camera);
        QString error;
        QVERIFY2(m_usb->start(&error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        // Users go before what they use: the transport, then the device, then the camera. Deleting
        // is harmless if the setup stopped early, as both pointers start as null.
        stopTransport();
        delete m_usb;
        delete m_camera;
    }

    // QtTest runs this after each test and each data row, failed ones included. The transport goes
    // first, so it never sees the faults vanish or the camera come back.
    void cleanup()
    {
        stopTransport();
        m_camera->clearFaults();
        // The unplug faults and the late arrival test can leave the camera off the bus, and the
        // next test expects to find it there.
        if (!m_usb->isPlugged())
            m_usb->plug();
    }

    void deviceList()
    {
        // Listing needs neither a thread nor a started communicator, so this object simply lives
        // in the test.
        PtpCommunicatorUsb lister;
        QVERIFY(lister.isLibusbReady());
        // The list arrives in Qt's binary JSON format, whose reader is deprecated in later Qt 5
        // releases; the warning is silenced for this one call.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        const QJsonObject doc = QJsonDocument::fromBinaryData(lister.deviceList()).object();
        QT_WARNING_POP
        QCOMPARE(doc.value(QStringLiteral("type")).toInt(), 3);
        const QJsonArray devices = doc.value(QStringLiteral("devices")).toArray();
        QCOMPARE(devices.size(), 1);
        const QJsonObject entry = devices.at(0).toObject();
        QCOMPARE(entry.value(QStringLiteral("vId")).toInt(), int(m_camera->personality().usbVendorId));
        QCOMPARE(entry.value(QStringLiteral("pId")).toInt(), int(m_camera->personality().usbProductId));
        QCOMPARE(entry.value(QStringLiteral("bNo")).toInt(), int(m_usb->busNumber()));
        QCOMPARE(entry.value(QStringLiteral("aNo")).toInt(), int(m_usb->deviceAddress()));
        QVERIFY(entry.contains(QStringLiteral("vName")));
        QCOMPARE(entry.value(QStringLiteral("androidName")).toString(), QString());
    }

    // The ids and the bus are right, but port and address are not. The transport must report an
    // error and not fall back on a camera that merely has the same ids.
    void wrongPositionIsNotOpened()
    {
        auto* transport = new PtpCommunicatorUsb;
        transport->setUsbIds(m_camera->personality().usbVendorId, m_camera->personality().usbProductId);
        transport->setBusPortAddress(m_usb->busNumber(), 9, 9);
        lqtest::SignalLog errors(transport, &DslrCommunicatorBase::communicatorError);
        new ThreadWorker(QStringLiteral("USB communicator"), transport);
        // Set so that cleanup() stops and deletes this transport like the others.
        m_transport = transport;
        QMetaObject::invokeMethod(transport, "startCommunicator", Qt::QueuedConnection);
        QVERIFY(lqtest::waitFor([&] { return errors.count() > 0; }, lqtest::scaled(10000), QStringLiteral("communicatorError")));
        QVERIFY(!transport->isInitialized());
    }

    // A camera chosen by its place (a hot-plug notice, a listed entry) that
    // is not on the bus at the moment of the open, and is a moment later: the
    // transport opens it instead of failing at once.
    void cameraArrivingJustAfterTheOpenIsOpened()
    {
        // The position has to be read while the camera is still plugged in, since the unplugged
        // camera is not on the bus to be listed.
        PtpCommunicatorUsb lister;
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        const QJsonArray listed = QJsonDocument::fromBinaryData(lister.deviceList()).object().value(QStringLiteral("devices")).toArray();
        QT_WARNING_POP
        QCOMPARE(listed.size(), 1);
        const QJsonObject entry = listed.at(0).toObject();
        QVERIFY(m_usb->unplug());

        auto* transport = new PtpCommunicatorUsb;
        transport->setUsbIds(m_camera->personality().usbVendorId, m_camera->personality().usbProductId);
        transport->setBusPortAddress(quint8(entry.value(QStringLiteral("bNo")).toInt()),
                                     quint8(entry.value(QStringLiteral("pNo")).toInt()),
                                     quint8(entry.value(QStringLiteral("aNo")).toInt()));
        lqtest::SignalLog errors(transport, &DslrCommunicatorBase::communicatorError);
        new ThreadWorker(QStringLiteral("USB communicator"), transport);
        m_transport = transport;
        QMetaObject::invokeMethod(transport, "startCommunicator", Qt::QueuedConnection);
        // Once this returns, the transport's thread has made its first try.
        QMetaObject::invokeMethod(transport, [] {}, Qt::BlockingQueuedConnection);
        // The empty call above was queued behind the start, so the first try is over, and it
        // cannot have succeeded without a camera. Started but not initialized means the transport
        // is still trying.
        QVERIFY(transport->isStarted());
        QVERIFY(!transport->isInitialized());
        QVERIFY(m_usb->plug());
        // An error ends the wait too, so a transport that gives up fails the test at once on the
        // next line and not after the full timeout.
        QVERIFY(lqtest::waitFor([&] { return transport->isInitialized() || errors.count() > 0; }, lqtest::scaled(10000),
                                QStringLiteral("the open")));
        QCOMPARE(errors.count(), 0);
        QVERIFY(transport->isInitialized());
        // GetDeviceInfo is allowed without a session, so it proves that the opened device really
        // carries transactions.
        PtpCommand command(0x1001);
        QVERIFY(run(command));
        QVERIFY(command.isResponseOk());
    }

    void getDeviceInfo()
    {
        QVERIFY(startTransport());
        // The endpoints are found by the transport from the descriptors, and the casts give
        // QCOMPARE the same type on both sides.
        QCOMPARE(m_transport->bulkInEndpoint(), quint8(SimUsbDevice::kBulkIn));
        QCOMPARE(m_transport->bulkOutEndpoint(), quint8(SimUsbDevice::kBulkOut));
        QCOMPARE(m_transport->interruptEndpoint(), quint8(SimUsbDevice::kInterruptIn));
        PtpCommand command(0x1001);
        QVERIFY(run(command));
        QVERIFY(command.isResponseOk());
        PtpDeviceInfo info;
        QVERIFY2(info.parse(command.dataIn()), qPrintable(info.errorString()));
        QCOMPARE(info.manufacturer(), m_camera->personality().manufacturer);
        QCOMPARE(info.model(), m_camera->personality().model);
        // The download tests depend on this operation and the property tests on this property.
        QVERIFY(info.isOperationSupported(0x101B));
        QVERIFY(info.properties().contains(0x5007));
        QCOMPARE(m_errors.load(), 0);
    }

    // Describes the property, writes it and describes it again through the same objects, so that
    // the second reading also shows how the previous value is kept.
    void propertyReadAndWrite()
    {
        QVERIFY(startTransport());
        openSession();
        PtpProperty aperture(nullptr, 0x5007);
        PtpCommand describe(0x1014);
        describe.addParam(0x5007);
        QVERIFY(run(describe));
        QVERIFY(describe.isResponseOk());
        QVERIFY2(aperture.readDescription(describe.dataIn()), qPrintable(aperture.errorString()));
        QCOMPARE(aperture.dataType(), quint16(0x0004));
        QCOMPARE(aperture.values(), (QVariantList{ 280, 350, 400, 560, 800, 1100, 1600 }));
        // Taken from the camera and not written as a literal, because a value written earlier in
        // the run stays in the camera.
        const QVariant before = m_camera->propertyValue(0x5007);
        QCOMPARE(aperture.currentValue().toInt(), before.toInt());

        PtpCommand write(0x1016);
        write.addParam(0x5007);
        write.setDataOut(aperture.encodeGenericValue(1100));
        QVERIFY(run(write));
        QCOMPARE(write.responseCode(), quint16(0x2001));
        // Asks the camera itself, so a reply of OK without an effect would not pass.
        QCOMPARE(m_camera->propertyValue(0x5007).toInt(), 1100);

        // Drops the first answer so the command can run again. Its parameter stays, which is why
        // 0x5007 is not added a second time.
        describe.clearReplies();
        QVERIFY(run(describe));
        QVERIFY(aperture.readDescription(describe.dataIn()));
        QCOMPARE(aperture.currentValue(), QVariant(1100));
        QCOMPARE(aperture.previousValue().toInt(), before.toInt());
        // Counted from zero in the list above: 280 is 0, 350 is 1, and so on to 1100 at 5.
        QCOMPARE(aperture.currentValueIndex(), 5);
    }

    void downloadInThreeChunks()
    {
        QVERIFY(startTransport());
        openSession();
        const quint32 handle = m_camera->addRaw(QStringLiteral("IMG_0100.RAW"), 2621440, 3);
        // Leaves OpenSession out of the log, so that the checks below see this download alone.
        m_camera->clearLog();
        QString path;
        PtpCommand command(0x101B);
        DslrImageProgress progress;
        QVERIFY(download(handle, &path, command));
        QVERIFY(command.isResponseOk());
        QVERIFY(command.partialProcessor()->isFinished());
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("IMG_0100.RAW"));
        QCOMPARE(fileBytes(path), m_camera->objectData(handle));
        QVector<QVector<quint32>> requests;
        for (const SimOpRecord& op : m_camera->operationLog()) {
            if (op.code == 0x101B)
                requests.append(op.params);
        }
        // The offsets are 0, 1048576 and 2097152, and the last request asks only for the 524288
        // bytes that remain.
        QCOMPARE(requests, (QVector<QVector<quint32>>{ { handle, 0, kChunk }, { handle, kChunk, kChunk },
                                                        { handle, 2 * kChunk, 524288 } }));
        // Each chunk went out with a transaction id of its own.
        QSet<quint32> ids;
        // The whole log is compared, so GetObjectInfo must have an id of its own too. A repeated
        // id would make the set smaller than the log.
        for (const SimOpRecord& op : m_camera->operationLog())
            ids.insert(op.tid);
        QCOMPARE(ids.size(), m_camera->operationLog().size());
    }

    // Data containers around the packet size and the largest read, each with
    // the response right behind it: the data arrive whole, the response is
    // read as its own container, the next transaction finds nothing left
    // over, and a large container costs a few transfers, not one per 4 KB.
    void containerSizesAroundBoundaries_data()
    {
        QTest::addColumn<int>("containerLength");
        // The lengths include the 12-byte header: 12 is a container without data, and 1048588 is
        // one that carries exactly a full chunk.
        for (int length : {12, 511, 512, 513, 4096, 4097, 524287, 524288, 524289, 1048587, 1048588})
            QTest::addRow("%d bytes", length) << length;
    }
    void containerSizesAroundBoundaries()
    {
        QFETCH(int, containerLength);
        constexpr int kPacket = 512;
        QVERIFY(startTransport());
        openSession();
        // One byte larger than the biggest payload asked for, so no row reaches the end of the
        // object.
        const quint32 handle = m_camera->addRaw(QStringLiteral("IMG_0300.RAW"), int(kChunk) + 1, 5);
        const int payload = containerLength - 12;
        PtpCommand read(0x101B);
        read.addParam(handle).addParam(0).addParam(quint32(payload));
        const int before = m_usb->bulkInTransfers();
        QVERIFY(run(read));
        const int transfers = m_usb->bulkInTransfers() - before;
        QVERIFY(read.isResponseOk());
        // The first response parameter of GetPartialObject is the number of bytes sent.
        QCOMPARE(int(read.responseParam(0)), payload);
        QVERIFY(read.dataIn());
        // The received data keep their container header, hence the 12 bytes skipped in the next
        // comparison.
        QCOMPARE(read.dataIn()->size(), containerLength);
        QVERIFY(read.dataIn()->byteArray().mid(12) == m_camera->objectData(handle).left(payload));
        const int rest = qMax(0, containerLength - kPacket);
        const int largest = PtpCommunicatorUsb::kMaxBulkRead;
        // Allows one read for the first packet, the rest divided by the largest read and rounded
        // up, and one for the response. At 512 bytes the rest is 0 and the bound is 2; at 513 the
        // rest is 1 and the bound is 3.
        QVERIFY2(transfers <= 1 + (rest + largest - 1) / largest + 1, qPrintable(QString::number(transfers)));
        // Bytes left over from the read before would be taken for the start of this answer and
        // spoil it.
        PtpCommand next(0x1001);
        QVERIFY(run(next));
        QVERIFY(next.isResponseOk());
        QCOMPARE(m_errors.load(), 0);
    }

    // Files that end just before, at and just after a chunk.
    void downloadAroundTheChunkSize_data()
    {
        QTest::addColumn<int>("size");
        // One byte over a chunk leaves a last request of a single byte; 511 bytes over two chunks
        // leave a last piece just short of a USB packet.
        for (int size : {int(kChunk) - 1, int(kChunk), int(kChunk) + 1, 2 * int(kChunk) + 511})
            QTest::addRow("%d bytes", size) << size;
    }
    void downloadAroundTheChunkSize()
    {
        QFETCH(int, size);
        QVERIFY(startTransport());
        openSession();
        // The rows share one name and one folder, so later files land under a free name. The
        // comparison works because download() hands back the path really used.
        const quint32 handle = m_camera->addRaw(QStringLiteral("IMG_0400.RAW"), size, 6);
        QString path;
        PtpCommand command(0x101B);
        QVERIFY(download(handle, &path, command));
        QVERIFY(command.isResponseOk());
        QVERIFY(command.partialProcessor()->isFinished());
        QCOMPARE(fileBytes(path), m_camera->objectData(handle));
        QCOMPARE(m_errors.load(), 0);
    }

    void hostileNameStaysInTheFolder()
    {
        QVERIFY(startTransport());
        openSession();
        const QByteArray bytes(3000, 'h');
        // Mixes both kinds of separator, so a name cleaned for only one of them would still climb
        // out of the folder.
        const quint32 handle = m_camera->addObject(QStringLiteral("..\\..\\../../escape.JPG"), bytes, 0x3801);
        QString path;
        PtpCommand command(0x101B);
        QVERIFY(download(handle, &path, command));
        QVERIFY(command.isResponseOk());
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(m_dir.path()).absoluteFilePath());
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("escape.JPG"));
        QCOMPARE(fileBytes(path), bytes);
        // The same name again does not overwrite the first download.
        PtpCommand again(0x101B);
        QString second;
        QVERIFY(download(handle, &second, again));
        QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("escape_1.JPG"));
        // Reads the first file again to show that the second download left it alone.
        QCOMPARE(fileBytes(path), bytes);
    }

    void eventsFromTheInterruptEndpoint()
    {
        QVERIFY(startTransport());
        QElapsedTimer quiet;
        quiet.start();
        // With no event pending the read must come back empty within a bounded time, not block its
        // caller.
        QVERIFY(m_transport->readEvent().isEmpty());
        QVERIFY(quiet.elapsed() < 5000);
        m_camera->raiseEvent(0x4006, { 0x5007 });
        QByteArray event;
        // One read may time out empty before the event arrives, so several are made.
        for (int i = 0; i < 50 && event.isEmpty(); ++i)
            event = m_transport->readEvent();
        // 16 bytes are the 12-byte header and one parameter. The size must be checked first, since
        // the readers below do not check it.
        QVERIFY(event.size() >= 16);
        QCOMPARE(u32At(event, 0), quint32(event.size()));
        // Container type 4 is an event. The code follows at offset 6, the transaction id at 8 (not
        // checked here) and the first parameter at 12.
        QCOMPARE(u16At(event, 4), quint16(4));
        QCOMPARE(u16At(event, 6), quint16(0x4006));
        QCOMPARE(u32At(event, 12), quint32(0x5007));
    }

    // Each fault the camera can show: the caller is released with a clear
    // answer, and a download leaves no half file.
    void faults_data()
    {
        QTest::addColumn<SimFault>("fault");
        QTest::addColumn<bool>("isDownload");
        // What execute() is expected to return. It is true where the exchange ends with a response
        // code, even a refusal, and false where the connection is lost; the code is then 0.
        QTest::addColumn<bool>("executes");
        QTest::addColumn<int>("responseCode");
        QTest::newRow("device busy") << SimFault::DeviceBusy << false << true << 0x2019;
        QTest::newRow("short container") << SimFault::ShortContainer << false << false << 0;
        QTest::newRow("zero-length container") << SimFault::ZeroLengthContainer << false << false << 0;
        QTest::newRow("oversized container") << SimFault::OversizedContainer << false << false << 0;
        QTest::newRow("unplug instead of an answer") << SimFault::Unplug << false << false << 0;
        QTest::newRow("stall") << SimFault::Stall << false << false << 0;
        QTest::newRow("zero-length chunk") << SimFault::ZeroLengthChunk << true << true << 0x2007;
        QTest::newRow("unplug mid-transfer") << SimFault::DisconnectInData << true << false << 0;
        QTest::newRow("busy during download") << SimFault::DeviceBusy << true << true << 0x2019;
    }
    void faults()
    {
        QFETCH(SimFault, fault);
        QFETCH(bool, isDownload);
        QFETCH(bool, executes);
        QFETCH(int, responseCode);
        QVERIFY(startTransport());
        openSession();
        // A camera that never answers is given up after the read's bound,
        // whatever its length; a short one shows the same release.
        if (fault == SimFault::Stall)
            m_transport->setBulkReadTimeoutMs(lqtest::scaled(1000));
        if (!isDownload) {
            // The fault is tied to one operation, so opening the session goes through undisturbed.
            m_camera->injectFault(fault, 0x1014, 1);
            PtpCommand command(0x1014);
            command.addParam(0x5007);
            QCOMPARE(run(command), executes);
            QCOMPARE(int(command.responseCode()), responseCode);
            // The error signal follows the completion from the transport thread.
            if (!executes)
                QVERIFY(lqtest::waitFor([&] { return m_errors.load() > 0; }, lqtest::scaled(5000), QStringLiteral("communicatorError")));
            else
                QCOMPARE(m_errors.load(), 0);
            // A camera that broke the protocol is told so in plain words.
            if (fault == SimFault::OversizedContainer) {
                const QRegularExpressionMatch told =
                    QRegularExpression(QStringLiteral("^the camera announced a block of (\\d+) bytes, more than any "
                                                      "answer may carry, which broke the protocol; the connection "
                                                      "was closed$"))
                        .match(m_transport->lossReason());
                QVERIFY2(told.hasMatch(), qPrintable(m_transport->lossReason()));
                // Compared as 64 bits, because an announced length can exceed what a signed int
                // holds.
                QVERIFY(told.captured(1).toULongLong() > 0x7FFF0000ull);
            }
            // A camera that stays silent is told by what it left waiting,
            // in words, not by the operation's number.
            if (fault == SimFault::Stall)
                QVERIFY2(QRegularExpression(QStringLiteral("^the camera sent nothing for [0-9.]+ s while the program "
                                                           "waited for a property$"))
                             .match(m_transport->lossReason())
                             .hasMatch(),
                         qPrintable(m_transport->lossReason()));
            // A container cannot be shorter than its 12-byte header, so both 8 and 0 are refused.
            if (fault == SimFault::ShortContainer || fault == SimFault::ZeroLengthContainer)
                QCOMPARE(m_transport->lossReason(),
                         QStringLiteral("the camera announced a block of %1 bytes, too short to be an answer, which "
                                        "broke the protocol; the connection was closed")
                             .arg(fault == SimFault::ShortContainer ? 8 : 0));
            return;
        }
        const quint32 handle = m_camera->addRaw(QStringLiteral("IMG_0200.RAW"), 2621440, 4);
        m_camera->injectFault(fault, 0x101B, 1);
        QString path;
        PtpCommand command(0x101B);
        QCOMPARE(download(handle, &path, command), executes);
        // Shows that GetObjectInfo succeeded and the failure came from the download itself.
        QVERIFY(!path.isEmpty());
        QCOMPARE(int(command.responseCode()), responseCode);
        QVERIFY(!command.isResponseOk());
        QVERIFY(command.partialProcessor()->hasFailed());
        // The path is still the wished name, since download() replaces it only for a finished
        // file. No row finishes, so no earlier row can have left a file there.
        QVERIFY2(!QFile::exists(path), qPrintable(path));
        // Nor anything written aside.
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(!DownloadFile::isTemporaryName(name), qPrintable(name));
    }

    // Stop arrives while a transfer waits on a silent camera and another
    // command is queued: both callers are released, each exactly once.
    void stopWhileATransferWaits()
    {
        QVERIFY(startTransport());
        openSession();
        m_camera->injectFault(SimFault::Stall, 0x1014, 1);
        // Earlier tests also sent 0x1014; without this the wait below could end before the stalled
        // request has arrived.
        m_camera->clearLog();
        // The threads use a plain pointer. The transport is deleted only in cleanup(), after both
        // threads have been joined.
        PtpCommunicatorUsb* transport = m_transport;
        PtpCommand stalled(0x1014);
        stalled.addParam(0x5007);
        PtpCommand queued(0x1001);
        // -1 means still waiting, 0 released without an exchange, 1 carried through.
        std::atomic<int> stalledResult{-1};
        std::atomic<int> queuedResult{-1};
        std::thread first([&] { stalledResult = transport->execute(&stalled) ? 1 : 0; });
        QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(0x1014) > 0; }, lqtest::scaled(5000),
                                QStringLiteral("the stalled request to arrive")));
        std::thread second([&] { queuedResult = transport->execute(&queued) ? 1 : 0; });
        // Gives the second thread time to queue its command, which cannot be seen from outside.
        // Should it come late, a stopped transport must refuse it just the same.
        QTest::qWait(50);
        QMetaObject::invokeMethod(transport, "stopCommunicator", Qt::QueuedConnection);
        const bool released = lqtest::waitFor([&] { return stalledResult >= 0 && queuedResult >= 0; },
                                              lqtest::scaled(30000), QStringLiteral("both callers to be released"));
        if (!released)
            std::abort(); // the threads would block the test's end for ever
        first.join();
        second.join();
        QCOMPARE(stalledResult.load(), 0);
        QCOMPARE(queuedResult.load(), 0);
        // Completed only says that the caller was released; the missing result and response show
        // that nothing was answered.
        QVERIFY(stalled.isCompleted());
        QVERIFY(!stalled.result());
        QVERIFY(!stalled.hasResponse());
    }

    void nothingRunsAfterStop()
    {
        QVERIFY(startTransport());
        QMetaObject::invokeMethod(m_transport, "stopCommunicator", Qt::QueuedConnection);
        // The transport is stopped but not deleted, so run() reaches execute() and the refusal
        // comes from the transport, not from a null pointer.
        QVERIFY(lqtest::waitFor([&] { return !m_transport->isInitialized(); }, lqtest::scaled(5000), QStringLiteral("stop")));
        PtpCommand command(0x1001);
        QVERIFY(!run(command));
        QVERIFY(!command.hasResponse());
    }
};

// The class with Q_OBJECT is defined in this source file, so moc's output has to be included after
// it, as done below.
LQ_TEST_MAIN_CORE(TestPtpUsb)
#include "tst_ptpusb.moc"
