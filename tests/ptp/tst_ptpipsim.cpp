// The PTP/IP transport against the simulated camera's PTP/IP front-end on
// loopback: properties read and written, large downloads in 1 MB pieces
// byte for byte, each of the simulator's fault switches, cameras that drip
// their data or answer for the wrong transaction, a slow link, and the
// discovery's hand-over of a Wi-Fi camera to its driver.

#include "camerarun.h"
#include "lqtest.h"
#include "ptpbytes.h"
#include "simcamera.h"
#include "simptpipserver.h"

#include "core/threadworker.h"
#include "device/dslrbuffer.h"
#include "device/dslrdevicediscovery.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpobjectinfo.h"
#include "ptp/ptppartialprocessor.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

using namespace lqsim;

namespace {

constexpr int kChunk = 0x100000;

SimPersonality named(SimPersonality p, const QString& manufacturer, const QString& model)
{
    p.manufacturer = manufacturer;
    p.model = model;
    return p;
}

} // namespace

class TestPtpIpSim : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void propertiesReadAndWritten();
    void downloadsByteIdentical_data();
    void downloadsByteIdentical();
    void engineFaults_data();
    void engineFaults();
    void wireFaults_data();
    void wireFaults();
    void wrongTransactionIds_data();
    void wrongTransactionIds();
    void dripFreesTheCamera();
    void repeatedDripsCloseTheCamera();
    void slowLinkDownloadCompletes();
    void discoveryHandOver_data();
    void discoveryHandOver();

private:
    bool open(int transactionTimeoutMs = 0);
    bool run(PtpCommand* command, int timeoutMs = 30000);
    bool download(quint32 handle, const QString& path, bool* result);

    std::unique_ptr<SimCamera> m_camera;
    std::unique_ptr<SimPtpIpServer> m_server;
    QPointer<PtpCommunicatorPtpIp> m_transport;
    std::atomic<int> m_errors{0};
    // What the transport told the user.
    QStringList m_problems;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPtpIpSim::init()
{
    m_errors = 0;
    m_problems.clear();
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void TestPtpIpSim::cleanup()
{
    if (m_transport) {
        m_transport->stopCommunicator();
        m_transport->deleteLater();
        QVERIFY(lqtest::waitFor([this] { return m_transport.isNull(); }, lqtest::scaled(5000), "transport gone"));
    }
    m_server.reset();
    m_camera.reset();
}

bool TestPtpIpSim::open(int transactionTimeoutMs)
{
    if (!m_camera)
        m_camera.reset(new SimCamera);
    m_server.reset(new SimPtpIpServer(m_camera.get()));
    if (!m_server->start())
        return false;
    auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), m_server->port());
    if (transactionTimeoutMs > 0)
        transport->setTransactionTimeoutMs(transactionTimeoutMs);
    m_transport = transport;
    connect(transport, &DslrCommunicatorBase::communicatorError, this, [this] { ++m_errors; }, Qt::DirectConnection);
    connect(transport, &PtpCommunicatorPtpIp::transportProblem, this,
            [this](const QString& text) { m_problems.append(text); }, Qt::QueuedConnection);
    if (!lqtest::startTransport(transport, QStringLiteral("ptpip communicator"), 5000, QStringLiteral("the handshake")))
        return false;
    PtpCommand session(0x1002);
    session.addParam(1);
    return run(&session) && session.isResponseOk();
}

// Executes off the test thread; false also when the call did not return in time.
bool TestPtpIpSim::run(PtpCommand* command, int timeoutMs)
{
    bool result = false;
    return lqtest::executeOffThread(m_transport, command, timeoutMs, &result) && result;
}

bool TestPtpIpSim::download(quint32 handle, const QString& path, bool* result)
{
    PtpCommand infoCommand(0x1008);
    infoCommand.addParam(handle);
    if (!run(&infoCommand) || !infoCommand.isResponseOk())
        return false;
    PtpObjectInfo info(handle);
    if (!info.parse(infoCommand.dataIn()))
        return false;
    PtpCommand command(0x101B);
    command.addParam(handle).addParam(0).addParam(qMin<quint32>(kChunk, info.compressedSize()));
    command.setPartialProcessor(new PtpPartialProcessor(&info, path, kChunk, false));
    *result = run(&command, 60000) && command.isResponseOk();
    return true;
}

// ---------------------------------------------------------------------------

void TestPtpIpSim::propertiesReadAndWritten()
{
    QVERIFY(open());
    PtpCommand desc(0x1014);
    desc.addParam(0x5007);
    QVERIFY(run(&desc));
    QVERIFY(desc.isResponseOk());
    QVERIFY(desc.hasData());
    desc.dataIn()->setPosition(12);
    QCOMPARE(desc.dataIn()->readUInt16(), quint16(0x5007));

    PtpCommand set(0x1016);
    set.addParam(0x5007);
    set.setDataOut(new DslrBuffer(QByteArray(12, '\0') + ptpbytes::u16(800)));
    QVERIFY(run(&set));
    QVERIFY(set.isResponseOk());
    QCOMPARE(m_camera->propertyValue(0x5007).toUInt(), 800u);
    QCOMPARE(m_camera->operationLog().last().dataOutSize, 2);

    PtpCommand get(0x1015);
    get.addParam(0x5007);
    QVERIFY(run(&get));
    QVERIFY(get.isResponseOk());
    QCOMPARE(get.dataIn()->size(), 14);
    get.dataIn()->setPosition(12);
    QCOMPARE(get.dataIn()->readUInt16(), quint16(800));

    // A value the camera does not take: a whole transaction with its code.
    set.reset(0x1016);
    set.addParam(0x5007);
    set.setDataOut(new DslrBuffer(QByteArray(12, '\0') + ptpbytes::u16(123)));
    QVERIFY(run(&set));
    QVERIFY(!set.isResponseOk());
    QCOMPARE(m_camera->propertyValue(0x5007).toUInt(), 800u);
    QCOMPARE(m_errors.load(), 0);
}

void TestPtpIpSim::downloadsByteIdentical_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("size");
    QTest::newRow("JPEG") << "jpeg" << 0;
    QTest::newRow("25 MB raw") << "raw" << 25 * 1000 * 1000;
    QTest::newRow("1 MB + 1 byte") << "raw" << kChunk + 1;
    QTest::newRow("exactly 1 MB") << "raw" << kChunk;
}

void TestPtpIpSim::downloadsByteIdentical()
{
    QFETCH(QString, kind);
    QFETCH(int, size);
    m_camera.reset(new SimCamera);
    const quint32 handle = kind == QLatin1String("jpeg") ? m_camera->addJpeg(QStringLiteral("DSC_0001.JPG"), 1600, 1200, 3)
                                                         : m_camera->addRaw(QStringLiteral("DSC_0002.RAW"), size, 4);
    QVERIFY(open());
    m_camera->clearLog();
    const QString path = m_dir->filePath(QStringLiteral("object.bin"));
    bool ok = false;
    QVERIFY(download(handle, path, &ok));
    QVERIFY(ok);
    const QByteArray expected = m_camera->objectData(handle);
    QCOMPARE(lqtest::fileBytes(path).size(), expected.size());
    QVERIFY(lqtest::fileBytes(path) == expected);
    // In pieces of 1 MB, each its own transaction.
    const int pieces = (expected.size() + kChunk - 1) / kChunk;
    QCOMPARE(m_camera->operationCount(0x101B), pieces);
    QCOMPARE(m_errors.load(), 0);
}

void TestPtpIpSim::engineFaults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("completes");   // execute returns true
    QTest::addColumn<int>("response");     // when it completes
    QTest::addColumn<bool>("fatal");       // communicatorError

    QTest::newRow("Device Busy") << int(SimFault::DeviceBusy) << true << 0x2019 << false;
    QTest::newRow("stall") << int(SimFault::Stall) << false << 0 << false;
    QTest::newRow("short response") << int(SimFault::ShortContainer) << false << 0 << true;
    // A data phase announced far beyond what the operation can carry is
    // refused before any of it is buffered; the stream cannot be followed
    // past it, so the connection goes with the transaction.
    QTest::newRow("oversized data phase") << int(SimFault::OversizedContainer) << false << 0 << true;
    QTest::newRow("zero-length chunk") << int(SimFault::ZeroLengthChunk) << true << 0x2001 << false;
    QTest::newRow("disconnect in data") << int(SimFault::DisconnectInData) << false << 0 << true;
    QTest::newRow("unplug") << int(SimFault::Unplug) << false << 0 << true;
}

// Each switch of the simulated camera, one GetObject under it: the caller
// gets a result within the transaction bound, never a wrong success.
void TestPtpIpSim::engineFaults()
{
    QFETCH(int, fault);
    QFETCH(bool, completes);
    QFETCH(int, response);
    QFETCH(bool, fatal);
    m_camera.reset(new SimCamera);
    const quint32 handle = m_camera->addRaw(QStringLiteral("DSC_0003.RAW"), 300000, 5);
    QVERIFY(open(1500));
    m_camera->injectFault(SimFault(fault), 0x1009, 1);
    PtpCommand get(0x1009);
    get.addParam(handle);
    QCOMPARE(run(&get, 15000), completes);
    if (completes) {
        QCOMPARE(int(get.responseCode()), response);
        if (SimFault(fault) == SimFault::ZeroLengthChunk)
            QVERIFY(!get.hasData() || get.dataIn()->size() == 12);
    } else {
        QVERIFY(!get.isResponseOk());
    }
    if (fatal) {
        QVERIFY(lqtest::waitFor([this] { return m_errors.load() > 0; }, lqtest::scaled(5000), "communicatorError"));
        QVERIFY(!m_transport->isInitialized());
        return;
    }
    QCOMPARE(m_errors.load(), 0);
    // The transport goes on: the same object whole the next time.
    PtpCommand again(0x1009);
    again.addParam(handle);
    QVERIFY(run(&again));
    QVERIFY(again.isResponseOk());
    QVERIFY(again.dataIn()->byteArray().mid(12) == m_camera->objectData(handle));
}

void TestPtpIpSim::wireFaults_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("Init Fail") << int(SimPtpIpServer::WireFault::InitFail);
    QTest::newRow("silent handshake") << int(SimPtpIpServer::WireFault::SilentHandshake);
    QTest::newRow("event connection refused") << int(SimPtpIpServer::WireFault::RefuseEventConnection);
    QTest::newRow("silent event handshake") << int(SimPtpIpServer::WireFault::SilentEventHandshake);
}

void TestPtpIpSim::wireFaults()
{
    QFETCH(int, fault);
    m_camera.reset(new SimCamera);
    m_server.reset(new SimPtpIpServer(m_camera.get()));
    QVERIFY(m_server->start());
    m_server->setWireFault(SimPtpIpServer::WireFault(fault));
    auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), m_server->port());
    m_transport = transport;
    connect(transport, &DslrCommunicatorBase::communicatorError, this, [this] { ++m_errors; }, Qt::DirectConnection);
    new ThreadWorker(QStringLiteral("ptpip communicator"), transport);
    transport->startCommunicator();
    QVERIFY(lqtest::waitFor([this] { return m_errors.load() > 0; }, lqtest::scaled(10000), "communicatorError"));
    QCOMPARE(m_errors.load(), 1);
    QVERIFY(!transport->isInitialized());
    QCOMPARE(m_server->initialisedSessions(), 0);
}

void TestPtpIpSim::wrongTransactionIds_data()
{
    QTest::addColumn<int>("wrongInRow"); // answers with a wrong id before the camera behaves again; -1: never
    QTest::addColumn<bool>("closed");

    QTest::newRow("every answer") << -1 << true;
    QTest::newRow("two in a row, twice") << 2 << false;
}

// A camera that answers under another transaction's id: each such answer is
// dropped and counted (its transaction fails by the time-out), and the third
// in a row closes the camera with a message. Fewer in a row, broken by a
// proper answer, leave it open.
void TestPtpIpSim::wrongTransactionIds()
{
    QFETCH(int, wrongInRow);
    QFETCH(bool, closed);
    m_camera.reset(new SimCamera);
    QVERIFY(open(1000));

    const auto readValue = [this] {
        PtpCommand get(0x1015);
        get.addParam(0x5007);
        return run(&get, 15000) && get.isResponseOk();
    };
    const int rounds = closed ? 1 : 2;
    for (int round = 0; round < rounds; ++round) {
        m_camera->injectFault(SimFault::WrongTransactionId, 0, wrongInRow);
        const int before = m_transport->mismatchedAnswers();
        const int tries = closed ? PtpCommunicatorPtpIp::MismatchedAnswersTolerated : wrongInRow;
        for (int i = 0; i < tries; ++i)
            QVERIFY2(!readValue(), qPrintable(QStringLiteral("answer %1 of round %2 taken").arg(i + 1).arg(round)));
        QVERIFY(lqtest::waitFor([&] { return m_transport->mismatchedAnswers() == before + tries; },
                                lqtest::scaled(5000), "every wrong answer counted"));
        if (closed)
            break;
        // A proper answer in between: the count starts again.
        QVERIFY(readValue());
        QCOMPARE(m_errors.load(), 0);
    }
    if (!closed) {
        QVERIFY(m_transport->isInitialized());
        // Only the time-outs were told, not a camera closed.
        for (const QString& problem : qAsConst(m_problems))
            QVERIFY2(!problem.contains(QLatin1String("wrong transaction")), qPrintable(problem));
        return;
    }
    QVERIFY(lqtest::waitFor([this] { return m_errors.load() > 0; }, lqtest::scaled(5000), "communicatorError"));
    QVERIFY(!m_transport->isInitialized());
    // The time-outs of the first answers were told before.
    const bool told = lqtest::waitFor([this] {
        return !m_problems.isEmpty() && m_problems.last().contains(QLatin1String("wrong transaction"));
    }, lqtest::scaled(5000), "the user told");
    QVERIFY2(told && m_problems.last().contains(QLatin1String("not answering properly")),
             qPrintable(m_problems.join(QLatin1Char('\n'))));
    QVERIFY(lqtest::waitFor([this] { return m_server->openConnections() == 0; }, lqtest::scaled(5000),
                            "the connections closed"));
}

// The drip that froze every operation: a live-view frame announced at 32 MiB,
// then one byte every 5 s. With the bounds the program ships with, the frame
// fails within 30 s of its request, the user is told, and the camera answers
// the next request.
void TestPtpIpSim::dripFreesTheCamera()
{
    m_camera.reset(new SimCamera(SimPersonality::nikon(0x0430)));
    QVERIFY(open());
    m_camera->injectFault(SimFault::Drip, 0x9203, 1);
    PtpCommand frame(0x9203);
    frame.setShortOperation();
    QElapsedTimer clock;
    clock.start();
    bool result = true;
    QVERIFY(lqtest::executeOffThread(m_transport, &frame, 40000, &result));
    const qint64 freedMs = clock.elapsed();
    qInfo("the dripping frame failed after %lld ms", freedMs);
    QVERIFY(!result);
    QVERIFY2(freedMs < 30000, qPrintable(QString::number(freedMs)));
    QVERIFY(lqtest::waitFor([this] { return !m_problems.isEmpty(); }, lqtest::scaled(5000), "the user told"));
    QVERIFY2(m_problems.last().contains(QLatin1String("not answering properly")),
             qPrintable(m_problems.join(QLatin1Char('\n'))));

    PtpCommand get(0x1015);
    get.addParam(0x5007);
    get.setShortOperation();
    QVERIFY(run(&get));
    QVERIFY(get.isResponseOk());
    QCOMPARE(m_errors.load(), 0);
}

// A camera that drips every live-view frame is closed on the third, with a
// message; the bounds are scaled down, the rule is the shipped one.
void TestPtpIpSim::repeatedDripsCloseTheCamera()
{
    m_camera.reset(new SimCamera(SimPersonality::nikon(0x0430)));
    QVERIFY(open());
    m_transport->setDataRateWindowMs(1000);
    m_server->setDripIntervalMs(200);
    m_camera->injectFault(SimFault::Drip, 0x9203, -1);
    for (int i = 0; i < PtpCommunicatorPtpIp::SlowTransactionsTolerated; ++i) {
        PtpCommand frame(0x9203);
        frame.setShortOperation();
        QVERIFY2(!run(&frame, 15000), qPrintable(QStringLiteral("frame %1 taken").arg(i + 1)));
        if (i + 1 < PtpCommunicatorPtpIp::SlowTransactionsTolerated)
            QCOMPARE(m_errors.load(), 0);
    }
    QVERIFY(lqtest::waitFor([this] { return m_errors.load() > 0; }, lqtest::scaled(5000), "communicatorError"));
    QVERIFY(!m_transport->isInitialized());
    QVERIFY(lqtest::waitFor([this] { return m_problems.size() >= PtpCommunicatorPtpIp::SlowTransactionsTolerated; },
                            lqtest::scaled(5000), "the user told"));
    QVERIFY2(m_problems.last().contains(QLatin1String("not answering properly"))
                 && m_problems.last().contains(QLatin1String("connection closed")),
             qPrintable(m_problems.join(QLatin1Char('\n'))));
    QVERIFY(lqtest::waitFor([this] { return m_server->openConnections() == 0; }, lqtest::scaled(5000),
                            "the connections closed"));
}

// A genuinely slow link (200 KiB/s) passes the rate bound however long the
// download takes: the window is scaled down so that each 1 MB piece lasts
// several windows, as a 25 MB download's pieces would on a slower link.
void TestPtpIpSim::slowLinkDownloadCompletes()
{
    const int size = kChunk + 100 * 1024;
    const int rate = 200 * 1024;
    m_camera.reset(new SimCamera);
    const quint32 handle = m_camera->addRaw(QStringLiteral("DSC_0004.RAW"), size, 6);
    QVERIFY(open());
    m_transport->setDataRateWindowMs(2000);
    m_server->setDataRate(rate);
    const QString path = m_dir->filePath(QStringLiteral("slow.bin"));
    QElapsedTimer clock;
    clock.start();
    bool ok = false;
    QVERIFY(download(handle, path, &ok));
    const qint64 tookMs = clock.elapsed();
    qInfo("%d bytes at %d bytes a second took %lld ms", size, rate, tookMs);
    QVERIFY(ok);
    QVERIFY(lqtest::fileBytes(path) == m_camera->objectData(handle));
    // The link was as slow as asked: the first piece alone spans windows.
    QVERIFY2(tookMs >= qint64(size) * 1000 / rate * 9 / 10, qPrintable(QString::number(tookMs)));
    QVERIFY(m_problems.isEmpty());
    QCOMPARE(m_errors.load(), 0);
}

void TestPtpIpSim::discoveryHandOver_data()
{
    QTest::addColumn<QString>("personality");
    QTest::addColumn<int>("vendorId"); // 0: dropped
    QTest::addColumn<int>("productId");
    QTest::addColumn<bool>("nikonDriver");

    QTest::newRow("Nikon D7100") << "nikon" << 0x04B0 << 0x0430 << true;
    QTest::newRow("Canon by address") << "canon" << 0x04A9 << 0 << false;
    QTest::newRow("unknown maker") << "generic" << 0 << 0 << false;
}

// Through the discovery as the Wi-Fi button reaches it: the camera's
// DeviceInfo chooses the driver; another maker is dropped.
void TestPtpIpSim::discoveryHandOver()
{
    QFETCH(QString, personality);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(bool, nikonDriver);

    lqtest::prepareCameraSettings(m_dir->path());
    if (personality == QLatin1String("nikon"))
        m_camera.reset(new SimCamera(SimPersonality::nikon(0x0430)));
    else if (personality == QLatin1String("canon"))
        m_camera.reset(new SimCamera(named(SimPersonality::generic(), QStringLiteral("Canon Inc."),
                                           QStringLiteral("Canon EOS 6D"))));
    else
        m_camera.reset(new SimCamera);
    m_server.reset(new SimPtpIpServer(m_camera.get()));
    QVERIFY(m_server->start());

    auto* discovery = new DslrDeviceDiscovery;
    QPointer<DslrDeviceDiscovery> discoveryGuard(discovery);
    QList<QPointer<DslrDeviceBase>> created;
    QStringList status;
    connect(discovery, &DslrDeviceDiscovery::dslrDeviceCreated, this,
            [&created](DslrDeviceBase* device) { created.append(device); });
    connect(discovery, &DslrDeviceDiscovery::discoveryStatusMessage, this,
            [&status](const QString& message) { status.append(message); });
    new ThreadWorker(QStringLiteral("discovery worker"), discovery);
    discovery->connectToPtpIp(QStringLiteral("127.0.0.1"), m_server->port());

    if (vendorId == 0) {
        // Handshake and DeviceInfo, then the transport is dropped.
        QVERIFY(lqtest::waitFor([&] { return m_camera->operationCount(0x1001) > 0; }, lqtest::scaled(10000),
                                "GetDeviceInfo"));
        QVERIFY(lqtest::waitFor([&] { return m_server->openConnections() == 0; }, lqtest::scaled(10000),
                                "the connections closed"));
        QCoreApplication::processEvents();
        QCOMPARE(created.size(), 0);
    } else {
        QVERIFY(lqtest::waitFor([&] { return created.size() == 1; }, lqtest::scaled(15000), "a camera"));
        DslrDeviceBase* device = created.first();
        QVERIFY(device);
        QCOMPARE(qobject_cast<PtpDeviceNikon*>(device) != nullptr, nikonDriver);
        QVERIFY(qobject_cast<PtpDeviceBase*>(device));
        QCOMPARE(int(device->communicator()->communicatorType()), int(DslrCommunicatorBase::COMMUNICATOR_PTPIP));
        QCOMPARE(int(device->communicator()->usbVendorId()), vendorId);
        QCOMPARE(int(device->communicator()->usbProductId()), productId);

        auto initialised = std::make_shared<std::atomic<bool>>(false);
        auto closed = std::make_shared<std::atomic<bool>>(false);
        connect(device, &DslrDeviceBase::isInitializedChanged, device,
                [initialised](DslrDeviceBase*, bool value) { if (value) *initialised = true; }, Qt::DirectConnection);
        connect(device, &DslrDeviceBase::deviceClosed, device, [closed] { *closed = true; }, Qt::DirectConnection);
        device->initialize();
        QVERIFY(lqtest::waitFor([&] { return initialised->load() || closed->load(); }, lqtest::scaled(30000),
                                "the camera to initialise"));
        QVERIFY(initialised->load());
        if (nikonDriver) {
            // The Wi-Fi session's own property reads.
            for (quint32 code : {0xD250u, 0xD251u, 0xD241u, 0xD244u, 0xD247u})
                QCOMPARE(operationCount(m_camera->operationLog(), 0x9504, {code}), 1);
        }
        QPointer<DslrDeviceBase> guard(device);
        device->closeDevice(true);
        QVERIFY(lqtest::waitFor([&] { return closed->load() || guard.isNull(); }, lqtest::scaled(20000), "the close"));
        if (guard)
            QMetaObject::invokeMethod(guard, "deleteLater", Qt::QueuedConnection);
        QVERIFY(lqtest::waitFor([&] { return guard.isNull(); }, lqtest::scaled(30000), "the camera deleted"));
    }
    QVERIFY(!status.isEmpty());
    discovery->deleteLater();
    QVERIFY(lqtest::waitFor([&] { return discoveryGuard.isNull(); }, lqtest::scaled(10000), "discovery gone"));
}

LQ_TEST_MAIN_CORE(TestPtpIpSim)
#include "tst_ptpipsim.moc"
