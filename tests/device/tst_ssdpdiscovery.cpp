// The SSDP search on loopback, with real sockets: the simulated camera's
// SSDP responder answers straight to the discovery's port (the search itself
// never leaves on loopback), descriptions come from the simulated HTTP
// server, and a Canon description leads to the simulated PTP/IP camera.
// Covered: one GET per USN and search, announcements, late answers and late
// descriptions, the description fixtures with their status texts and
// transports, the hostile hosts (huge, endless, slow, entity expansion,
// other hosts, other schemes, redirects, a flood of USNs) each failing
// within its bounds with the next search still working, and a camera that
// is not connected twice.

#include "lqtest.h"

#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "device/ssdpfetchqueue.h"
#include "core/dslrsettings.h"
#include "core/threadworker.h"
#include "simcamera.h"
#include "simhttpserver.h"
#include "simptpipserver.h"
#include "simssdpdescription.h"
#include "simssdpresponder.h"
#include "ssdpforged.h"
#include "udpreceivequeue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QPointer>

#include <atomic>
#include <functional>
#include <thread>
#include <memory>

namespace {
const QString kFinished = QStringLiteral("Finished searching for Canon/Sony wireless camera");
const QString kNothingFound = QStringLiteral("No camera found");
const QHostAddress kLoopback(QHostAddress::LocalHost);
// A loopback address nobody here listens on.
const QString kOtherHost = QStringLiteral("127.0.0.9");

QMutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&g_logMutex);
        g_log.append(message);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

int logCount(const QString& part)
{
    QMutexLocker lock(&g_logMutex);
    int n = 0;
    for (const QString& line : qAsConst(g_log))
        n += line.contains(part) ? 1 : 0;
    return n;
}

QStringList threadNames()
{
    QStringList names;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

QByteArray billionLaughs()
{
    QByteArray text = "<?xml version=\"1.0\"?>\n<!DOCTYPE root [\n<!ENTITY a0 \"lol\">\n";
    for (int i = 1; i < 10; ++i)
        text += "<!ENTITY a" + QByteArray::number(i) + " \"" + QByteArray("&a" + QByteArray::number(i - 1) + ";").repeated(10) + "\">\n";
    return text + "]>\n<root><device><modelName>&a9;</modelName></device></root>\n";
}

lqsim::SimCanonDescription canonOnLoopback()
{
    lqsim::SimCanonDescription d;
    d.urlBase = QStringLiteral("http://127.0.0.1:15740/");
    return d;
}

lqsim::SimSonyDescription sony(const QString& model = QStringLiteral("ILCE-SIM"))
{
    lqsim::SimSonyDescription d;
    d.modelName = model;
    // Each model is a camera of its own: a connected one is not found again.
    d.udn = QStringLiteral("uuid:sony-") + model;
    d.actionListUrl = QStringLiteral("http://127.0.0.1:8080/sony");
    return d;
}

QString foundSony(const QString& model = QStringLiteral("ILCE-SIM"))
{
    return QStringLiteral("Found Sony %1 wireless camera, connecting ....").arg(model);
}
QString foundCanon(const QString& model = QStringLiteral("Canon EOS SimCam"))
{
    return QStringLiteral("Found Canon %1 wireless camera, connecting ....").arg(model);
}

enum class Transport { None, Connected, Dropped, Sony };
} // namespace

Q_DECLARE_METATYPE(Transport)
Q_DECLARE_METATYPE(lqsim::SimHttpServer::Mode)

class TestSsdpDiscovery : public QObject
{
    Q_OBJECT

private:
    DslrDeviceDiscovery* m_discovery = nullptr;
    QPointer<QThread> m_thread;
    QList<DslrDeviceBase*> m_created;
    QStringList m_status;
    lqsim::SimSsdpResponder* m_responder = nullptr;
    lqsim::SimHttpServer* m_http = nullptr;
    lqsim::SimCamera* m_camera = nullptr;
    lqsim::SimPtpIpServer* m_ptpip = nullptr;
    int m_usn = 0;

    void onDiscoveryThread(const std::function<void()>& f)
    {
        QMetaObject::invokeMethod(m_discovery, f, Qt::BlockingQueuedConnection);
    }

    void search()
    {
        m_status.clear();
        onDiscoveryThread([this] { m_discovery->discoverDevices(DslrDeviceDiscovery::DISCOVER_SSDP); });
    }

    // A USN of its own for every answer, unless the test names one.
    lqsim::SimSsdpResponder::Announcement announcement(const QString& location, const QString& usn = QString())
    {
        return {usn.isEmpty() ? QStringLiteral("uuid:answer-%1::upnp:rootdevice").arg(++m_usn) : usn, location};
    }

    void answer(const QString& location, const QString& usn = QString())
    {
        m_responder->answerTo(kLoopback, m_discovery->ssdpLocalPort(), announcement(location, usn));
    }

    bool waitStatus(const QString& text, int timeoutMs = 15000)
    {
        return lqtest::waitFor([&] { return m_status.contains(text); }, lqtest::scaled(timeoutMs), text);
    }

    bool waitLog(const QString& part, int count = 1, int timeoutMs = 15000)
    {
        return lqtest::waitFor([&] { return logCount(part) >= count; }, lqtest::scaled(timeoutMs), part);
    }

    void startCamera()
    {
        lqsim::SimPersonality personality = lqsim::SimPersonality::generic();
        // The discovery takes a PTP/IP camera for a Canon by its DeviceInfo.
        personality.manufacturer = QStringLiteral("Canon Inc.");
        m_camera = new lqsim::SimCamera(personality);
        m_ptpip = new lqsim::SimPtpIpServer(m_camera);
        QVERIFY(m_ptpip->start(15740, kLoopback));
    }

    void stopCamera()
    {
        delete m_ptpip;
        m_ptpip = nullptr;
        delete m_camera;
        m_camera = nullptr;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Transport>();
        QLoggingCategory::setFilterRules(QStringLiteral("lq.device.debug=true"));
        g_previousHandler = qInstallMessageHandler(recordMessage);
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(g_previousHandler);
    }

    void init()
    {
        DslrSettings::instance();
        {
            QMutexLocker lock(&g_logMutex);
            g_log.clear();
        }
        m_discovery = new DslrDeviceDiscovery;
        m_discovery->setSsdpSearchWindowMs(1000);
        connect(m_discovery, &DslrDeviceDiscovery::dslrDeviceCreated, this,
                [this](DslrDeviceBase* device) { m_created.append(device); });
        connect(m_discovery, &DslrDeviceDiscovery::discoveryStatusMessage, this,
                [this](const QString& msg) { m_status.append(msg); });
        m_thread = new ThreadWorker(QStringLiteral("discovery worker"), m_discovery);
        m_discovery->initialize();
        onDiscoveryThread([] {});
        QVERIFY(m_discovery->ssdpLocalPort() != 0);
        m_responder = new lqsim::SimSsdpResponder;
        QVERIFY(m_responder->bindSender(kLoopback));
        m_http = new lqsim::SimHttpServer;
        QVERIFY(m_http->start(kLoopback));
        startCamera();
        m_created.clear();
        m_status.clear();
    }

    void cleanup()
    {
        // A camera found at the end of a test is still being made: it is
        // waited for, so that it is deleted with the others.
        QVERIFY(lqtest::waitFor([&] { return m_discovery->pendingTransportCount() == 0; }, lqtest::scaled(15000),
                                "no transport in the discovery's care"));
        onDiscoveryThread([] {});
        QCoreApplication::processEvents();
        for (DslrDeviceBase* device : qAsConst(m_created))
            device->deleteLater();
        m_created.clear();
        m_discovery->deleteLater();
        QVERIFY(lqtest::waitFor([&] { return m_thread.isNull(); }, lqtest::scaled(10000), "discovery thread gone"));
        QVERIFY(lqtest::waitFor(
            [] {
                const QStringList names = threadNames();
                return !names.contains(QStringLiteral("dslr device wor")) && !names.contains(QStringLiteral("ptpip communica"));
            },
            lqtest::scaled(10000), "transport and device threads ended"));
        delete m_responder;
        m_responder = nullptr;
        delete m_http;
        m_http = nullptr;
        stopCamera();
    }

    // Each description through the whole path: answer, GET, parse, and the
    // transport it leads to.
    void descriptions_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QString>("status");  // empty: no text
        QTest::addColumn<QString>("logLine"); // what says the description was handled without text
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<int>("productId");

        const lqsim::SimCanonDescription canon = canonOnLoopback();
        QTest::newRow("Sony") << lqsim::sonyDescription(sony()) << foundSony() << "" << Transport::Sony << 0;
        QTest::newRow("Canon, smartphone service") << lqsim::canonDescription(canon) << foundCanon() << ""
                                                   << Transport::Connected << 12345;
        lqsim::SimCanonDescription wft = canon;
        wft.serviceIds = QStringList{QStringLiteral("urn:schemas-canon-com:serviceId:ICPO-WFTEOSSystemService-1")};
        wft.usbId = QStringLiteral("777");
        QTest::newRow("Canon, WFT service") << lqsim::canonDescription(wft) << foundCanon() << "" << Transport::Connected
                                            << 777;
        lqsim::SimCanonDescription both = canon;
        both.serviceIds = QStringList{wft.serviceIds.first(),
                           QStringLiteral("urn:schemas-canon-com:serviceId:ICPO-SmartPhoneEOSSystemService-1")};
        both.usbIds = QStringList{QStringLiteral("777"), QStringLiteral("12345")};
        QTest::newRow("Canon, both services") << lqsim::canonDescription(both) << foundCanon() << ""
                                              << Transport::Connected << 12345;
        QTest::newRow("Sony and Canon") << lqsim::sonyAndCanonDescription(sony(), canon) << foundSony() << ""
                                        << Transport::Sony << 0;
        QTest::newRow("Lumix") << lqsim::lumixDescription() << "" << "is no camera of ours" << Transport::None << 0;
        QTest::newRow("media renderer") << lqsim::mediaRendererDescription() << "" << "is no camera of ours"
                                        << Transport::None << 0;
        lqsim::SimCanonDescription noPort = canon;
        noPort.urlBase = QStringLiteral("http://127.0.0.1/");
        QTest::newRow("URL base without port") << lqsim::canonDescription(noPort) << foundCanon() << ""
                                               << Transport::Dropped << 0;
        lqsim::SimCanonDescription elsewhere = canon;
        elsewhere.urlBase = QStringLiteral("http://%1:15740/").arg(kOtherHost);
        QTest::newRow("URL base on another host") << lqsim::canonDescription(elsewhere) << "" << "names another host"
                                                  << Transport::None << 0;
        QTest::newRow("malformed") << QByteArray("<root><device><modelName>x</device></root>") << ""
                                   << "does not parse" << Transport::None << 0;
        // The camera's API decides where every later request goes: only the
        // host that answered and served the description.
        for (const QString& api : {QStringLiteral("http://%1:8080/sony").arg(kOtherHost),
                                   QStringLiteral("http://localhost:8080/sony"), QStringLiteral("https://127.0.0.1:8080/sony"),
                                   QStringLiteral("http://user@127.0.0.1:8080/sony")}) {
            lqsim::SimSonyDescription d = sony();
            d.actionListUrl = api;
            QTest::newRow(qPrintable(QStringLiteral("Sony API at ") + api))
                << lqsim::sonyDescription(d) << "" << "names another host for the Sony API" << Transport::None << 0;
        }
    }
    void descriptions()
    {
        QFETCH(QByteArray, description);
        QFETCH(QString, status);
        QFETCH(QString, logLine);
        QFETCH(Transport, transport);
        QFETCH(int, productId);
        m_http->setDocument(QStringLiteral("/desc.xml"), description);
        search();
        answer(m_http->url(QStringLiteral("/desc.xml")));
        if (!status.isEmpty())
            QVERIFY(waitStatus(status));
        else
            QVERIFY(waitLog(logLine));
        // The transport, if any, is in the discovery's care before the text;
        // what else the answer set off there is done too.
        onDiscoveryThread([] {});
        QCOMPARE(m_http->requestCount(QStringLiteral("/desc.xml")), 1);
        switch (transport) {
        case Transport::None:
            QCOMPARE(m_discovery->pendingTransportCount(), 0);
            QCOMPARE(m_ptpip->initialisedSessions(), 0);
            break;
        case Transport::Connected: {
            QVERIFY(lqtest::waitFor([&] { return !m_created.isEmpty(); }, lqtest::scaled(15000), "camera created"));
            DslrCommunicatorBase* made = m_created.first()->communicator();
            QCOMPARE(made->communicatorType(), quint8(DslrCommunicatorBase::COMMUNICATOR_PTPIP));
            QCOMPARE(made->usbVendorId(), quint16(0x04A9));
            QCOMPARE(int(made->usbProductId()), productId);
            QCOMPARE(m_ptpip->lastInitiatorGuid().toHex(), QByteArray("e004253f894fd3119a0c0305e82c3301"));
            QCOMPARE(m_ptpip->lastEventConnectionNumber(), quint32(1));
            break;
        }
        case Transport::Sony: {
            // The Sony API needs no handshake: the camera is made at once.
            QVERIFY(lqtest::waitFor([&] { return !m_created.isEmpty(); }, lqtest::scaled(15000), "camera created"));
            DslrCommunicatorBase* made = m_created.first()->communicator();
            QCOMPARE(made->communicatorType(), quint8(DslrCommunicatorBase::COMMUNICATOR_SONY_RPC));
            QCOMPARE(made->usbVendorId(), quint16(0x054C));
            QCOMPARE(QString::fromLatin1(m_created.first()->metaObject()->className()), QStringLiteral("SonyRpcDevice"));
            QCOMPARE(m_ptpip->initialisedSessions(), 0);
            break;
        }
        case Transport::Dropped:
            QVERIFY(waitLog(QStringLiteral("ptpip:")));
            QVERIFY(lqtest::waitFor([&] { return m_discovery->pendingTransportCount() == 0; }, lqtest::scaled(15000),
                                    "transport dropped"));
            QVERIFY(m_created.isEmpty());
            break;
        }
        QVERIFY(waitStatus(kFinished));
        QCOMPARE(m_status.count(kFinished), 1);
        // "No camera found" ends the search only when nothing was a camera
        // of ours, even if a camera's connection failed.
        onDiscoveryThread([] {});
        QCoreApplication::processEvents();
        QCOMPARE(m_status.count(kNothingFound), transport == Transport::None ? 1 : 0);
    }

    void oneGetPerUsn()
    {
        m_http->setDocument(QStringLiteral("/l.xml"), lqsim::lumixDescription());
        m_http->setDocument(QStringLiteral("/m.xml"), lqsim::mediaRendererDescription());
        search();
        for (int i = 0; i < 3; ++i)
            answer(m_http->url(QStringLiteral("/l.xml")), QStringLiteral("uuid:same::upnp:rootdevice"));
        // The same USN with another location is still the same answer.
        answer(m_http->url(QStringLiteral("/m.xml")), QStringLiteral("uuid:same::upnp:rootdevice"));
        answer(m_http->url(QStringLiteral("/m.xml")), QStringLiteral("uuid:other::upnp:rootdevice"));
        QVERIFY(waitLog(QStringLiteral("is no camera of ours"), 2));
        QVERIFY(waitStatus(kFinished));
        // Nothing that answered is a camera: the search says so, once.
        QVERIFY(waitStatus(kNothingFound));
        QCOMPARE(m_status.count(kNothingFound), 1);
        QCOMPARE(m_status.indexOf(kNothingFound), m_status.indexOf(kFinished) + 1);
        QCOMPARE(m_http->requestCount(QStringLiteral("/l.xml")), 1);
        QCOMPARE(m_http->requestCount(QStringLiteral("/m.xml")), 1);

        // A new search fetches the same description again.
        search();
        answer(m_http->url(QStringLiteral("/l.xml")), QStringLiteral("uuid:same::upnp:rootdevice"));
        QVERIFY(waitLog(QStringLiteral("is no camera of ours"), 3));
        QCOMPARE(m_http->requestCount(QStringLiteral("/l.xml")), 2);
    }

    // Announcements that reach the discovery's port count as answers; a
    // camera's farewell carries no location and hides nothing.
    void announcements()
    {
        m_http->setDocument(QStringLiteral("/n.xml"), lqsim::sonyDescription(sony()));
        search();
        const auto a = announcement(m_http->url(QStringLiteral("/n.xml")), QStringLiteral("uuid:cam::upnp:rootdevice"));
        m_responder->notifyTo(kLoopback, m_discovery->ssdpLocalPort(), a, false);
        m_responder->notifyTo(kLoopback, m_discovery->ssdpLocalPort(), a, true);
        QVERIFY(waitStatus(foundSony()));
        QCOMPARE(m_http->requestCount(QStringLiteral("/n.xml")), 1);
        QCOMPARE(m_status.count(foundSony()), 1);
    }

    // A search asked for while one runs changes nothing: the answers it
    // has seen stay seen, and its window ends once.
    void searchDuringSearchIgnored()
    {
        // The window stays open until every answer is in, however long the
        // machine takes over the fetches; then it ends as its timer ends it.
        m_discovery->setSsdpSearchWindowMs(600000);
        m_http->setDocument(QStringLiteral("/l.xml"), lqsim::lumixDescription());
        m_http->setDocument(QStringLiteral("/m.xml"), lqsim::mediaRendererDescription());
        search();
        answer(m_http->url(QStringLiteral("/l.xml")), QStringLiteral("uuid:same::upnp:rootdevice"));
        QVERIFY(waitLog(QStringLiteral("is no camera of ours"), 1));
        search();
        answer(m_http->url(QStringLiteral("/l.xml")), QStringLiteral("uuid:same::upnp:rootdevice"));
        answer(m_http->url(QStringLiteral("/m.xml")));
        QVERIFY(waitLog(QStringLiteral("is no camera of ours"), 2));
        QCOMPARE(m_http->requestCount(QStringLiteral("/l.xml")), 1);
        QVERIFY(!m_status.contains(kFinished));
        onDiscoveryThread([this] { m_discovery->onSsdpSearchTimeout(); });
        QVERIFY(waitStatus(kFinished));
        // Whatever was queued on the discovery thread has reached us.
        onDiscoveryThread([] {});
        QCoreApplication::processEvents();
        QCOMPARE(m_status.count(kFinished), 1);
    }

    void lateAnswerAndLateDescription()
    {
        // Requested inside the window, arriving after it: still handled.
        m_http->setDocument(QStringLiteral("/held.xml"), lqsim::sonyDescription(sony()), lqsim::SimHttpServer::Mode::Held);
        search();
        answer(m_http->url(QStringLiteral("/held.xml")));
        QVERIFY(lqtest::waitFor([&] { return m_http->requestCount(QStringLiteral("/held.xml")) == 1; },
                                lqtest::scaled(5000), "GET of the held description"));
        QVERIFY(waitStatus(kFinished));
        m_http->releaseHeld();
        QVERIFY(waitStatus(foundSony()));

        // Answered after the window: read and dropped.
        m_http->setDocument(QStringLiteral("/late.xml"), lqsim::sonyDescription(sony(QStringLiteral("LATE"))));
        answer(m_http->url(QStringLiteral("/late.xml")));
        QVERIFY(waitLog(QStringLiteral("dropped: no search is running")));
        // The next search takes answers again, and the late one never came.
        m_http->setDocument(QStringLiteral("/next.xml"), lqsim::sonyDescription(sony(QStringLiteral("NEXT"))));
        search();
        answer(m_http->url(QStringLiteral("/next.xml")));
        QVERIFY(waitStatus(foundSony(QStringLiteral("NEXT"))));
        QCOMPARE(m_http->requestCount(QStringLiteral("/late.xml")), 0);
        QVERIFY(!m_status.contains(foundSony(QStringLiteral("LATE"))));
    }

    // A camera told as connecting is in the discovery's care at that
    // moment: whoever hears the text and then asks for the pending
    // transports (a shutdown, a clean-up) finds its transport, and cannot
    // miss the camera made from it a moment later.
    void connectingCameraIsPendingWhenTold_data()
    {
        QTest::addColumn<QByteArray>("description"); // empty: the Nikon Wi-Fi button, no search
        QTest::addColumn<QString>("status");
        QTest::newRow("Sony") << lqsim::sonyDescription(sony()) << foundSony();
        QTest::newRow("Canon") << lqsim::canonDescription(canonOnLoopback()) << foundCanon();
        QTest::newRow("Nikon Wi-Fi") << QByteArray()
                                     << QStringLiteral("Connecting to Nikon wireless camera at IP 127.0.0.1");
    }
    void connectingCameraIsPendingWhenTold()
    {
        QFETCH(QByteArray, description);
        QFETCH(QString, status);
        // Read on the discovery's thread as the text is sent.
        auto pendingWhenTold = std::make_shared<std::atomic<int>>(-1);
        DslrDeviceDiscovery* discovery = m_discovery;
        const QMetaObject::Connection heard = connect(
            m_discovery, &DslrDeviceDiscovery::discoveryStatusMessage, m_discovery,
            [discovery, status, pendingWhenTold](const QString& text) {
                if (text == status)
                    pendingWhenTold->store(discovery->pendingTransportCount());
            },
            Qt::DirectConnection);
        const QString wifiAddress = DslrSettings::instance()->lastWifiIp();
        if (description.isEmpty()) {
            DslrSettings::instance()->setLastWifiIp(QStringLiteral("127.0.0.1"));
            m_status.clear();
            onDiscoveryThread([this] { m_discovery->discoverDevices(DslrDeviceDiscovery::DISCOVER_NIKON_PTPIP); });
        } else {
            m_http->setDocument(QStringLiteral("/desc.xml"), description);
            search();
            answer(m_http->url(QStringLiteral("/desc.xml")));
        }
        const bool told = waitStatus(status);
        disconnect(heard);
        DslrSettings::instance()->setLastWifiIp(wifiAddress);
        QVERIFY(told);
        QCOMPARE(pendingWhenTold->load(), 1);
    }

    // Anyone on the network can answer: each hostile host fails within its
    // bounds, and the next search works.
    void hostileHosts_data()
    {
        QTest::addColumn<QString>("location"); // "%1" is the server's own URL of /h.xml
        QTest::addColumn<lqsim::SimHttpServer::Mode>("mode");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<bool>("fetched");

        using Mode = lqsim::SimHttpServer::Mode;
        const QByteArray sonyText = lqsim::sonyDescription(sony());
        QTest::newRow("10 MB") << "%1" << Mode::Huge << QByteArray() << "too large" << true;
        QTest::newRow("endless") << "%1" << Mode::Endless << QByteArray() << "too large" << true;
        QTest::newRow("slow") << "%1" << Mode::Slow << sonyText << "took too long" << true;
        QTest::newRow("not found") << "%1" << Mode::NotFound << QByteArray() << "not read" << true;
        QTest::newRow("entity expansion") << "%1" << Mode::Normal << billionLaughs() << "declares a document type" << true;
        QTest::newRow("36,000 nested elements") << "%1" << Mode::Normal << lqsim::nestedSonyDescription(sony(), 36000)
                                                << "nests deeper than 64" << true;
        QTest::newRow("location on another host") << QStringLiteral("http://%1:%2/h.xml").arg(kOtherHost).arg(8080)
                                                  << Mode::Normal << sonyText << "refused: location" << false;
        QTest::newRow("location by name") << "http://localhost:%2/h.xml" << Mode::Normal << sonyText
                                          << "refused: location" << false;
        QTest::newRow("file") << "file:///etc/hostname" << Mode::Normal << sonyText << "refused: location" << false;
        QTest::newRow("qrc") << "qrc:/qml/qml/main.qml" << Mode::Normal << sonyText << "refused: location" << false;
        QTest::newRow("redirect away") << "%1" << Mode::Redirect << sonyText << "answered 302" << true;
    }
    void hostileHosts()
    {
        QFETCH(QString, location);
        QFETCH(lqsim::SimHttpServer::Mode, mode);
        QFETCH(QByteArray, document);
        QFETCH(QString, logLine);
        QFETCH(bool, fetched);
        m_http->setDocument(QStringLiteral("/h.xml"), document, mode, QStringLiteral("http://%1:8080/h.xml").arg(kOtherHost));
        // The slow host's document drips one byte per 100 ms, far beyond any
        // bound: a shorter one proves the same abort as the full 5 s.
        if (mode == lqsim::SimHttpServer::Mode::Slow)
            m_discovery->setSsdpFetchTimeoutMs(lqtest::scaled(1500));
        search();
        const QString url = location.contains(QLatin1String("%1")) ? location.arg(m_http->url(QStringLiteral("/h.xml")))
                          : location.contains(QLatin1String("%2")) ? QString(location).replace(QLatin1String("%2"), QString::number(m_http->port()))
                                                                   : location;
        answer(url);
        // Within the fetch's bounds, whatever the host does (a slow host's
        // description would take minutes).
        QVERIFY(waitLog(logLine, 1, 20000));
        QCOMPARE(m_http->requestCount(QStringLiteral("/h.xml")), fetched ? 1 : 0);
        QVERIFY(!m_status.contains(foundSony()));
        QCOMPARE(m_discovery->pendingTransportCount(), 0);
        // The reply was let go: the server sees its connection close.
        QVERIFY(lqtest::waitFor([&] { return m_http->openConnections() == 0; }, lqtest::scaled(10000),
                                "hostile connection closed"));
        QVERIFY(waitStatus(kFinished));

        m_http->setDocument(QStringLiteral("/next.xml"), lqsim::sonyDescription(sony(QStringLiteral("NEXT"))));
        search();
        answer(m_http->url(QStringLiteral("/next.xml")));
        QVERIFY(waitStatus(foundSony(QStringLiteral("NEXT"))));
    }

    // One host answering again and again under new USNs and locations gets
    // a few descriptions fetched, one after the other, and nothing more.
    void floodFromOneHost()
    {
        for (int i = 0; i < 10; ++i)
            m_http->setDocument(QStringLiteral("/l%1.xml").arg(i), lqsim::lumixDescription());
        m_discovery->setSsdpSearchWindowMs(3000);
        search();
        for (int i = 0; i < 1000; ++i)
            answer(m_http->url(QStringLiteral("/l%1.xml").arg(i % 10)));
        QVERIFY(waitLog(QStringLiteral("dropped: it has given %1 in this search").arg(SsdpFetchQueue::AnswersPerHost)));
        QVERIFY(waitLog(QStringLiteral("is no camera of ours"), SsdpFetchQueue::AnswersPerHost));
        QVERIFY(waitStatus(kFinished));
        QCOMPARE(m_http->requests().size(), SsdpFetchQueue::AnswersPerHost);

        m_http->setDocument(QStringLiteral("/next.xml"), lqsim::sonyDescription(sony(QStringLiteral("NEXT"))));
        search();
        answer(m_http->url(QStringLiteral("/next.xml")));
        QVERIFY(waitStatus(foundSony(QStringLiteral("NEXT"))));
    }

    // Answers from a thousand forged hosts, ten each, with a Sony camera
    // answering in the middle of them: the first hosts take every fetch at
    // once and never answer, the rest have nothing listening. Each forged
    // host is asked once, and the camera is found within the search (what
    // still waits for its turn when the search is over is dropped).
    void cameraFoundAmidFlood()
    {
        constexpr int kHosts = 1000;
        constexpr int kAnswersEach = 10;
        // Enough silent hosts to take every fetch twice over.
        constexpr int kSilentHosts = 2 * DslrDeviceDiscovery::SsdpFetchLimit;
        // The flood waits while the discovery has more than this unread, so
        // that its socket's buffer (some 200 KiB) never overflows: a
        // datagram the kernel drops is lost below the search, and on a
        // loaded machine it was sometimes the camera's.
        constexpr qint64 kUnreadBytes = 64 * 1024;
        // A server on every loopback address that takes the request and
        // never answers: the forged hosts that hold their fetch.
        lqsim::SimHttpServer silent;
        QVERIFY(silent.start(QHostAddress::AnyIPv4));
        silent.setDocument(QStringLiteral("/desc.xml"), lqsim::lumixDescription(), lqsim::SimHttpServer::Mode::Held);
        m_http->setDocument(QStringLiteral("/cam.xml"), lqsim::sonyDescription(sony()));
        const quint16 port = m_discovery->ssdpLocalPort();
        QVERIFY(lqtest::udpReceiveQueue(port).found);
        // A window the paced flood ends within however busy the machine:
        // what is looked at is the camera's turn, not the window.
        m_discovery->setSsdpSearchWindowMs(lqtest::scaled(30000));
        // A silent host's fetch would last as long as the test: only giving
        // its turn up to the hosts waiting lets the camera have one.
        m_discovery->setSsdpFetchTimeoutMs(lqtest::scaled(600000));
        const auto forged = [](int i) {
            return QHostAddress(QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1));
        };
        const lqsim::SimSsdpResponder::Announcement camera{QStringLiteral("uuid:sony-cam::upnp:rootdevice"),
                                                           m_http->url(QStringLiteral("/cam.xml"))};
        const quint16 silentPort = silent.port();
        const quint16 refusingPort = m_http->port();
        QElapsedTimer clock;
        search();
        clock.start();
        // The flood comes from a thread of its own, so that this one serves
        // the camera's description meanwhile.
        std::atomic<qint64> cameraAnsweredMs{-1};
        std::atomic<qint64> floodMs{-1};
        std::atomic<int> sent{0};
        std::atomic<bool> stalled{false};
        const auto waitForRoom = [&] {
            if (!lqtest::waitForUnreadAtMost(port, kUnreadBytes, lqtest::scaled(60000)))
                stalled = true;
        };
        std::thread flood([&] {
            for (int i = 0; i < kHosts; ++i) {
                waitForRoom();
                // The silent hosts' descriptions are on the server that
                // holds them; the others' on a port where nothing listens
                // for them.
                sent += lqtest::sendForgedAnswers(forged(i), kLoopback, port, kAnswersEach,
                                                  i < kSilentHosts ? silentPort : refusingPort);
                if (i == kHosts / 2) {
                    waitForRoom();
                    cameraAnsweredMs = clock.elapsed();
                    lqtest::sendAnswersFrom(kLoopback, kLoopback, port, {camera});
                }
            }
            floodMs = clock.elapsed();
        });
        const bool found = waitStatus(foundSony(), 30000);
        const qint64 foundMs = clock.elapsed();
        flood.join();
        const lqtest::UdpReceiveQueue received = lqtest::udpReceiveQueue(port);
        qInfo().noquote() << QStringLiteral("%1 answers from %2 hosts in %3 ms; camera answered at %4 ms, found at %5 ms; "
                                            "%6 silent hosts asked %7 times; %8 datagrams dropped by the kernel")
                                 .arg(sent.load())
                                 .arg(kHosts)
                                 .arg(floodMs.load())
                                 .arg(cameraAnsweredMs.load())
                                 .arg(foundMs)
                                 .arg(kSilentHosts)
                                 .arg(silent.requestCount(QStringLiteral("/desc.xml")))
                                 .arg(received.drops);
        // Every answer reached the discovery: what the search did with them
        // is what is looked at.
        QVERIFY2(!stalled, "the discovery stopped reading its socket");
        QCOMPARE(received.drops, qint64(0));
        QCOMPARE(sent.load(), kHosts * kAnswersEach);
        QVERIFY(found);
        // No silent host had more than one turn, however often it answered
        // (on a loaded machine a turn may end before its request is sent).
        const int asked = silent.requestCount(QStringLiteral("/desc.xml"));
        QVERIFY2(asked > 0 && asked <= kSilentHosts, qPrintable(QString::number(asked)));
        QCOMPARE(m_http->requestCount(QStringLiteral("/cam.xml")), 1);
        QCOMPARE(m_status.count(foundSony()), 1);
        silent.releaseHeld();
    }

    // A camera already connected is not connected again by a later search;
    // once its transport is gone, it is.
    void cameraNotConnectedTwice()
    {
        m_http->setDocument(QStringLiteral("/desc.xml"), lqsim::canonDescription(canonOnLoopback()));
        search();
        answer(m_http->url(QStringLiteral("/desc.xml")));
        QVERIFY(lqtest::waitFor([&] { return m_created.size() == 1; }, lqtest::scaled(15000), "camera created"));
        QVERIFY(waitStatus(kFinished));

        search();
        answer(m_http->url(QStringLiteral("/desc.xml")));
        QVERIFY(waitLog(QStringLiteral("is already connected")));
        QCOMPARE(m_http->requestCount(QStringLiteral("/desc.xml")), 2);
        QVERIFY(!m_status.contains(foundCanon()));
        QCOMPARE(m_ptpip->initialisedSessions(), 1);
        QCOMPARE(m_discovery->pendingTransportCount(), 0);
        QVERIFY(waitStatus(kFinished));

        // The camera goes (and with it its transport and description); the
        // simulated camera starts over, numbering its sessions from 1.
        QPointer<DslrDeviceBase> device = m_created.takeFirst();
        device->deleteLater();
        QVERIFY(lqtest::waitFor([&] { return device.isNull(); }, lqtest::scaled(10000), "camera deleted"));
        QVERIFY(lqtest::waitFor([] { return !threadNames().contains(QStringLiteral("ptpip communica")); },
                                lqtest::scaled(10000), "transport gone"));
        stopCamera();
        startCamera();
        search();
        answer(m_http->url(QStringLiteral("/desc.xml")));
        QVERIFY(waitStatus(foundCanon()));
        QVERIFY(lqtest::waitFor([&] { return m_created.size() == 1; }, lqtest::scaled(15000), "camera created again"));
    }
};

LQ_TEST_MAIN_CORE(TestSsdpDiscovery)
#include "tst_ssdpdiscovery.moc"
