// The discovery's relay side in one process: a search that nobody answers
// falls back to the LastOpenWrtIp address (here 127.0.0.1, where this same
// discovery shares a camera), the list request turns the server's answer into
// the device-list document, sharing switched off and on again closes and
// reopens the port, and broken lists from a raw peer give the error text and
// no document.

#include "lqtest.h"
#include "relaybytes.h"
#include "tabletransport.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdevicediscovery.h"
#include "ptp/ptpdeviceserver.h"
#include "ptp/ptprelayframe.h"
#include "core/dslrsettings.h"
#include "core/threadworker.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>

using namespace relaybytes;

class TestRelaySearch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void searchFallsBackToLastAddress();
    void sharingOffClosesPortAndOnReopens();
    void brokenList_data();
    void brokenList();
    void emptyList();
    void namesAtTheLimitListed();
    void hugeListCapped();
    void silentServer_data();
    void silentServer();
    void connectOpensSharedCamera();

private:
    bool portOpen();
    QJsonObject takeList();

    TableTransport* m_transport = nullptr;
    DslrDeviceBase* m_camera = nullptr;
    QPointer<DslrDeviceDiscovery> m_discovery;
    QStringList m_status;
    QList<QByteArray> m_lists;
};

void TestRelaySearch::initTestCase()
{
    m_transport = new TableTransport;
    new ThreadWorker(QStringLiteral("USB communicator"), m_transport);
    m_camera = new DslrDeviceBase(m_transport);
    m_camera->setVendorName(QStringLiteral("Nikon"));
    m_camera->setProductName(QStringLiteral("D810"));
    m_transport->startCommunicator();
    DslrDeviceBase* camera = m_camera;
    PtpDeviceServer::setDeviceSource(
        [camera](quint16 v, quint16 p) -> DslrDeviceBase* {
            return v == 0x04B0 && p == 0x0430 && !camera->isProxyDevice() ? camera : nullptr;
        },
        [camera] { return QList<DslrDeviceBase*>{camera}; });

    DslrSettings::instance()->setConnectionSharing(true);
    DslrSettings::instance()->setLastOpenWrtIp(QStringLiteral("127.0.0.1"));

    auto* discovery = new DslrDeviceDiscovery;
    m_discovery = discovery;
    connect(discovery, &DslrDeviceDiscovery::discoveryStatusMessage, this,
            [this](const QString& text) { m_status.append(text); });
    connect(discovery, &DslrDeviceDiscovery::deviceList, this, [this](const QByteArray& list) { m_lists.append(list); });
    new ThreadWorker(QStringLiteral("discovery worker"), discovery);
    discovery->initialize();
    QVERIFY(lqtest::waitFor([this] { return portOpen(); }, lqtest::scaled(5000), "sharing server listens"));
}

void TestRelaySearch::cleanupTestCase()
{
    if (m_discovery) {
        QMetaObject::invokeMethod(m_discovery, "deleteLater", Qt::QueuedConnection);
        lqtest::waitFor([this] { return m_discovery.isNull(); }, lqtest::scaled(12000), "discovery gone");
    }
    PtpDeviceServer::resetDeviceSource();
    delete m_camera;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestRelaySearch::init()
{
    m_status.clear();
    m_lists.clear();
}

bool TestRelaySearch::portOpen()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), DslrDeviceDiscovery::RelayPort);
    const bool open = socket.waitForConnected(300);
    socket.abort();
    return open;
}

QJsonObject TestRelaySearch::takeList()
{
    if (m_lists.isEmpty())
        return QJsonObject();
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return QJsonDocument::fromBinaryData(m_lists.takeFirst()).object();
    QT_WARNING_POP
}

void TestRelaySearch::searchFallsBackToLastAddress()
{
    QElapsedTimer clock;
    clock.start();
    m_discovery->discoverDevices(DslrDeviceDiscovery::DISCOVER_LQSERVER);
    QVERIFY(lqtest::waitFor([this] { return !m_lists.isEmpty(); }, lqtest::scaled(8000), "device list"));
    // Nobody answers on loopback; the fallback comes after the full wait.
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_status.value(0), QStringLiteral("Searching for LQServer"));
    QVERIFY(m_status.contains(QStringLiteral("LQServer not found, connecting to IP: 127.0.0.1")));
    QVERIFY(m_status.contains(QStringLiteral("List connected DSLR at IP: 127.0.0.1")));
    QVERIFY(m_status.contains(QStringLiteral("Found 1 DSLR at IP: 127.0.0.1")));
    const QJsonObject list = takeList();
    QCOMPARE(list.value(QStringLiteral("type")).toInt(), 1);
    QCOMPARE(list.value(QStringLiteral("ip")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(list.value(QStringLiteral("port")).toInt(), 4757);
    const QJsonArray devices = list.value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), 1);
    const QJsonObject camera = devices.first().toObject();
    QCOMPARE(camera.value(QStringLiteral("vId")).toInt(), 0x04B0);
    QCOMPARE(camera.value(QStringLiteral("pId")).toInt(), 0x0430);
    QCOMPARE(camera.value(QStringLiteral("vName")).toString(), QStringLiteral("Nikon"));
    QCOMPARE(camera.value(QStringLiteral("pName")).toString(), QStringLiteral("D810"));
    QCOMPARE(camera.keys(), (QStringList{"pId", "pName", "vId", "vName"}));
    // One wait, one fallback.
    QTest::qWait(2500);
    QCOMPARE(m_status.count(QStringLiteral("LQServer not found, connecting to IP: 127.0.0.1")), 1);
    QVERIFY(m_lists.isEmpty());
    // The list connection is closed afterwards and the camera is not held.
    QVERIFY(!m_camera->isProxyDevice());
}

void TestRelaySearch::sharingOffClosesPortAndOnReopens()
{
    DslrSettings::instance()->setConnectionSharing(false);
    QVERIFY(lqtest::waitFor([this] { return !portOpen(); }, lqtest::scaled(5000), "port closed"));
    // The fallback list now finds no server, and says nothing about a list.
    m_discovery->listLQServerDslrs(QStringLiteral("127.0.0.1"), DslrDeviceDiscovery::RelayPort);
    QTest::qWait(1000);
    QVERIFY(m_lists.isEmpty());
    QVERIFY(!m_status.join('\n').contains(QStringLiteral("Error")));
    DslrSettings::instance()->setConnectionSharing(true);
    QVERIFY(lqtest::waitFor([this] { return portOpen(); }, lqtest::scaled(5000), "port open again"));
    m_discovery->listLQServerDslrs(QStringLiteral("127.0.0.1"), DslrDeviceDiscovery::RelayPort);
    QVERIFY(lqtest::waitFor([this] { return !m_lists.isEmpty(); }, lqtest::scaled(5000), "device list"));
}

namespace {
// A raw relay peer that greets and answers the first request with `reply`
// (its transaction id patched in at offsets 12 and, when present, at the
// response).
class RawListPeer : public QTcpServer
{
public:
    explicit RawListPeer(const QByteArray& dataContainer, bool ok = true)
        : m_data(dataContainer)
        , m_ok(ok)
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = nextPendingConnection();
            socket->write(PtpRelayFrame::greeting());
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_request.append(socket->readAll());
                if (m_request.size() < 16)
                    return;
                const quint32 tid = PtpRelayFrame::u32At(m_request, 12);
                QByteArray data = m_data;
                PtpRelayFrame::putU32(data, 8, tid);
                socket->write(frame(data + response(m_ok ? 0x2001 : 0x2002, tid)));
            });
        });
    }

private:
    QByteArray m_data;
    QByteArray m_request;
    bool m_ok;
};
}

void TestRelaySearch::brokenList_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("ok");
    QTest::newRow("13 bytes") << container(2, 2, 0, QByteArray(1, '\1')) << true;
    QTest::newRow("count far above the entries") << container(2, 2, 0, u16(50) + u16(1) + u16(2) + "A" + QByteArray(1, '\0') + "B" + QByteArray(1, '\0')) << true;
    QTest::newRow("count above nothing") << container(2, 2, 0, u16(0xFFFF)) << true;
    QTest::newRow("refused") << container(2, 2, 0, u16(0)) << false;
    // One byte longer than any name either side writes: a reader that took
    // it would read every entry behind it out of step.
    const QByteArray longName = QByteArray(PtpRelayFrame::MaximumNameLength + 1, 'x') + QByteArray(1, '\0');
    QTest::newRow("name one over the limit")
        << container(2, 2, 0, u16(2) + u16(1) + u16(2) + longName + longName + u16(3) + u16(4) + "C" + QByteArray(1, '\0') + "D" + QByteArray(1, '\0'))
        << true;
}

void TestRelaySearch::brokenList()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, ok);
    RawListPeer peer(data, ok);
    QVERIFY(peer.isListening());
    m_discovery->listLQServerDslrs(QStringLiteral("127.0.0.1"), peer.serverPort());
    // "No camera found" is said last, from the discovery's thread; a busy
    // machine may deliver the error text well before it.
    QVERIFY(lqtest::waitFor([this] { return m_status.contains(QStringLiteral("Error getting DSLR list from IP: 127.0.0.1")); },
                            lqtest::scaled(5000), "error text"));
    QVERIFY(lqtest::waitFor([this] { return m_status.contains(QStringLiteral("No camera found")); },
                            lqtest::scaled(5000), "the search's end"));
    QTest::qWait(100);
    QVERIFY(m_lists.isEmpty());
    // The search is over and found nothing: the log says so, once.
    QCOMPARE(m_status.count(QStringLiteral("No camera found")), 1);
}

namespace {
// A relay peer that greets (or not) and then never answers.
class SilentPeer : public QTcpServer
{
public:
    explicit SilentPeer(bool greets)
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this, greets] {
            QTcpSocket* socket = nextPendingConnection();
            ++m_connections;
            connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_closed; });
            if (greets)
                socket->write(PtpRelayFrame::greeting());
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { m_received += socket->readAll().size(); });
        });
    }
    int connections() const { return m_connections; }
    int closed() const { return m_closed; }
    qint64 received() const { return m_received; }

private:
    int m_connections = 0;
    int m_closed = 0;
    qint64 m_received = 0;
};
}

// A list of thousands is no relay's: the first cameras are offered, the
// rest refused with a text.
void TestRelaySearch::hugeListCapped()
{
    const int listed = 60000;
    QByteArray entries;
    for (int i = 0; i < listed; ++i)
        entries += u16(0x04B0) + u16(quint16(i)) + "Nikon" + QByteArray(1, '\0') + "D" + QByteArray::number(i) + QByteArray(1, '\0');
    RawListPeer peer(container(2, 2, 0, u16(quint16(listed)) + entries));
    m_discovery->listLQServerDslrs(QStringLiteral("127.0.0.1"), peer.serverPort());
    QVERIFY(lqtest::waitFor([this] { return !m_lists.isEmpty(); }, lqtest::scaled(10000), "device list"));
    const QJsonArray devices = takeList().value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), DslrDeviceDiscovery::MaximumRelayListCameras);
    QCOMPARE(devices.first().toObject().value(QStringLiteral("pName")).toString(), QStringLiteral("D0"));
    QCOMPARE(devices.last().toObject().value(QStringLiteral("pName")).toString(),
             QStringLiteral("D%1").arg(DslrDeviceDiscovery::MaximumRelayListCameras - 1));
    QVERIFY(m_status.contains(QStringLiteral("Only the first %1 of %2 DSLR at IP: 127.0.0.1 are listed")
                                  .arg(DslrDeviceDiscovery::MaximumRelayListCameras)
                                  .arg(listed)));
}

void TestRelaySearch::silentServer_data()
{
    QTest::addColumn<bool>("greets");
    QTest::addColumn<bool>("openRequest"); // else the list request
    QTest::newRow("list, greets and stays silent") << true << false;
    QTest::newRow("open, greets and stays silent") << true << true;
    QTest::newRow("never greets") << false << false;
}

// A relay server that stays silent holds its own request for a bounded
// time and nothing else: meanwhile another server's list comes and the
// sharing server greets its clients; then the status log says so.
void TestRelaySearch::silentServer()
{
    QFETCH(bool, greets);
    QFETCH(bool, openRequest);
    const QString noAnswer = QStringLiteral("LQServer: no answer from IP: 127.0.0.1");
    SilentPeer silent(greets);
    QVERIFY(silent.isListening());
    // The silence is waited out in full in every row: long enough for the
    // other server's list and the greeting below (loopback, milliseconds),
    // no longer.
    m_discovery->setRelayTransactionTimeoutMs(lqtest::scaled(2500));
    QPointer<DslrDeviceBase> created;
    const QMetaObject::Connection watch = connect(m_discovery, &DslrDeviceDiscovery::dslrDeviceCreated, this,
                                                  [&created](DslrDeviceBase* d) { created = d; });
    // A failed check leaves early: a camera made later must not be written
    // into this function's finished frame, nor the next test inherit the
    // short wait.
    const auto restore = qScopeGuard([&] {
        disconnect(watch);
        m_discovery->setRelayTransactionTimeoutMs(0);
    });
    if (openRequest)
        m_discovery->connectToLQServerDslr(QStringLiteral("127.0.0.1"), silent.serverPort(), 0x04B0, 0x0430);
    else
        m_discovery->listLQServerDslrs(QStringLiteral("127.0.0.1"), silent.serverPort());
    QVERIFY(lqtest::waitFor([&] { return greets ? silent.received() >= 16 : silent.connections() == 1; },
                            lqtest::scaled(5000), "the silent server reached"));

    RawListPeer other(container(2, 2, 0, u16(0)));
    m_discovery->listLQServerDslrs(QStringLiteral("127.0.0.1"), other.serverPort());
    QVERIFY(lqtest::waitFor([this] { return !m_lists.isEmpty(); }, lqtest::scaled(5000), "the other server's list"));
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), DslrDeviceDiscovery::RelayPort);
    QVERIFY(lqtest::waitFor([&] { return client.bytesAvailable() >= PtpRelayFrame::greeting().size(); },
                            lqtest::scaled(5000), "the sharing server's greeting"));
    client.abort();
    QVERIFY(!m_status.contains(noAnswer));

    // The discovery says each text from its own thread, one after the
    // other: a busy machine may deliver the first before the second is said.
    QStringList said{noAnswer};
    if (greets && !openRequest)
        said << QStringLiteral("Error getting DSLR list from IP: 127.0.0.1");
    QVERIFY(lqtest::waitFor(
        [&] { return std::all_of(said.cbegin(), said.cend(), [&](const QString& t) { return m_status.contains(t); }); },
        lqtest::scaled(20000), "the silence reported"));
    QCOMPARE(m_status.count(noAnswer), 1);
    QVERIFY(lqtest::waitFor([this] { return m_discovery->pendingTransportCount() == 0; }, lqtest::scaled(5000),
                            "the transport dropped"));
    // When the wait for the answer is as long as the link's own silence
    // rule (a slow machine scales it so), the transport may also have asked
    // for a sign of life on a connection of its own: every connection made
    // to the silent server is closed, whichever there were.
    QVERIFY(lqtest::waitFor([&] { return silent.closed() == silent.connections(); }, lqtest::scaled(5000),
                            "every connection closed"));
    QVERIFY(silent.connections() >= 1);
    QVERIFY(created.isNull());
}

void TestRelaySearch::emptyList()
{
    // Exactly 14 bytes with count 0: a valid list without cameras.
    RawListPeer peer(container(2, 2, 0, u16(0)));
    m_discovery->listLQServerDslrs(QStringLiteral("127.0.0.1"), peer.serverPort());
    QVERIFY(lqtest::waitFor([this] { return !m_lists.isEmpty(); }, lqtest::scaled(5000), "device list"));
    const QJsonObject list = takeList();
    QCOMPARE(list.value(QStringLiteral("devices")).toArray().size(), 0);
    QVERIFY(m_status.contains(QStringLiteral("Found 0 DSLR at IP: 127.0.0.1")));
}

// Names as long as they may be: every entry is read in step.
void TestRelaySearch::namesAtTheLimitListed()
{
    const QByteArray maker(PtpRelayFrame::MaximumNameLength, 'm');
    const QByteArray model(PtpRelayFrame::MaximumNameLength, 'p');
    const QByteArray nul(1, '\0');
    RawListPeer peer(container(2, 2, 0, u16(2) + u16(0x04B0) + u16(0x0430) + maker + nul + model + nul
                                          + u16(0x04A9) + u16(0x3218) + "Canon" + nul + "EOS" + nul));
    m_discovery->listLQServerDslrs(QStringLiteral("127.0.0.1"), peer.serverPort());
    QVERIFY(lqtest::waitFor([this] { return !m_lists.isEmpty(); }, lqtest::scaled(5000), "device list"));
    const QJsonArray devices = takeList().value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices.at(0).toObject().value(QStringLiteral("vName")).toString(), QString::fromLatin1(maker));
    QCOMPARE(devices.at(0).toObject().value(QStringLiteral("pName")).toString(), QString::fromLatin1(model));
    QCOMPARE(devices.at(1).toObject().value(QStringLiteral("vId")).toInt(), 0x04A9);
    QCOMPARE(devices.at(1).toObject().value(QStringLiteral("pId")).toInt(), 0x3218);
    QCOMPARE(devices.at(1).toObject().value(QStringLiteral("vName")).toString(), QStringLiteral("Canon"));
    QCOMPARE(devices.at(1).toObject().value(QStringLiteral("pName")).toString(), QStringLiteral("EOS"));
}

// Connecting to a listed camera: the relay transport opens it on the server
// and a camera device is made for it; the shared camera is a proxy until that
// device goes.
void TestRelaySearch::connectOpensSharedCamera()
{
    QPointer<DslrDeviceBase> created;
    connect(m_discovery, &DslrDeviceDiscovery::dslrDeviceCreated, this,
            [&created](DslrDeviceBase* device) { created = device; });
    m_discovery->connectToLQServerDslr(QStringLiteral("127.0.0.1"), DslrDeviceDiscovery::RelayPort, 0x04B0, 0x0430);
    QVERIFY(lqtest::waitFor([&] { return !created.isNull(); }, lqtest::scaled(8000), "camera device created"));
    QVERIFY(created->communicator());
    QCOMPARE(int(created->communicator()->communicatorType()), int(DslrCommunicatorBase::COMMUNICATOR_RELAY));
    QCOMPARE(created->communicator()->usbVendorId(), quint16(0x04B0));
    QCOMPARE(created->communicator()->usbProductId(), quint16(0x0430));
    QVERIFY(m_camera->isProxyDevice());
    // The device goes (as the manager deletes a closed camera): its
    // transport closes the connection and the camera is handed back.
    QMetaObject::invokeMethod(created, "deleteLater", Qt::QueuedConnection);
    QVERIFY(lqtest::waitFor([&] { return created.isNull(); }, lqtest::scaled(10000), "device gone"));
    QVERIFY(lqtest::waitFor([this] { return !m_camera->isProxyDevice(); }, lqtest::scaled(10000), "camera handed back"));

    // A camera the server does not share: no device.
    created = nullptr;
    m_discovery->connectToLQServerDslr(QStringLiteral("127.0.0.1"), DslrDeviceDiscovery::RelayPort, 0x04A9, 0x0001);
    // Queued behind the request on the discovery's thread: once this has
    // run, the request's transport is pending or already dropped.
    std::atomic<bool> taken{false};
    QMetaObject::invokeMethod(m_discovery, [&taken] { taken = true; }, Qt::QueuedConnection);
    QVERIFY(lqtest::waitFor([&] { return taken.load(); }, 5000, "the request taken up"));
    QVERIFY(lqtest::waitFor([this] { return m_discovery->pendingTransportCount() == 0; }, 10000,
                            "the refused transport dropped"));
    QVERIFY(created.isNull());
}

LQ_TEST_MAIN_CORE(TestRelaySearch)
#include "tst_relaysearch.moc"
