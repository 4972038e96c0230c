#pragma once

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "device/ssdpfetchqueue.h"
#include "device/ssdpowndelay.h"
#include "device/usbhotplughelper.h"

#include <atomic>
#include <functional>
#include <memory>

class DslrCommunicatorBase;
class DslrDeviceBase;
class PtpCommand;
class PtpCommunicatorNetwork;
class QNetworkAccessManager;
class QHostAddress;
class QNetworkReply;
class QTcpServer;
class QThread;
class QThreadPool;
class QTimer;
class QUdpSocket;
class QUrl;
class SsdpAnswerReader;
class SsdpDevice;

// Finds cameras and turns each into a running camera device. It lives on its
// own worker thread ("discovery worker"); every request from another thread
// is re-posted there.
//
// For each camera a transport is created on a thread of its own. The
// discovery holds it until the transport reports its state: then it is either
// dropped (error, refused camera, vendor without driver) or handed to a new
// camera device on a "dslr device worker" thread, which owns it from then on.
//
// The relay-server search, the shared camera list and the sharing server live
// in dslrdevicediscoveryrelay.cpp; the SSDP search and the UPnP descriptions
// in dslrdevicediscoveryssdp.cpp.
class DslrDeviceDiscovery : public QObject
{
    Q_OBJECT
public:
    enum Discovery_Type {
        DISCOVER_USB = 1,
        DISCOVER_LQSERVER = 2,
        DISCOVER_PTPIP = 3,
        DISCOVER_SSDP = 4,
        DISCOVER_NIKON_PTPIP = 5
    };
    Q_ENUM(Discovery_Type)

    // Time the destructor gives the hot-plug thread to end.
    static constexpr int HotplugStopWaitMs = 5000;
    // Pause before a PTP/IP camera is asked for its DeviceInfo: cameras
    // refuse requests right after the connection opens.
    static constexpr int PtpIpSettleMs = 400;
    // One-shot wait for an answer to a relay-server search.
    static constexpr int MulticastTimeoutMs = 2000;
    static constexpr quint16 RelayPort = 4757;
    // Cameras taken from one relay server's list. A relay shares the few
    // cameras plugged into one computer; every listed camera becomes a row
    // of the discovered-devices dialog, so a list of thousands would keep
    // the window busy for minutes. Entries past this are refused.
    static constexpr int MaximumRelayListCameras = 32;
    static constexpr quint16 PtpIpPort = 15740;
    // SSDP: the search goes to this group and port; answers are taken for a
    // window after it. Anyone on the network can answer, so the hosts that
    // answered take turns for their descriptions (SsdpFetchQueue), a bounded
    // number fetched at once, each bounded in time (its size is bounded by
    // SsdpDevice::MaximumDescriptionBytes).
    static constexpr quint16 SsdpPort = 1900;
    static constexpr int SsdpSearchWindowMs = 4000;
    // The search request goes out again this many times, this far apart,
    // within the window: a request or an answer can be lost on the way
    // (UDP), or dropped amid a flood of answers, and a camera answers every
    // request it hears.
    static constexpr int SsdpSearchRepeats = 2;
    static constexpr int SsdpSearchRepeatMs = 1000;
    static constexpr int SsdpMulticastTtl = 4;
    // Descriptions fetched at once. A fetch that waits on a silent host
    // costs one socket, so many run side by side: a flood of thousands of
    // silent hosts is worked through at this many a second.
    static constexpr int SsdpFetchLimit = 256;
    static constexpr int SsdpFetchTimeoutMs = 5000;
    // While other hosts wait for their turn, a host that has not begun to
    // answer within this long is let go: a camera on the local network
    // answers in a fraction of it, a forged address never.
    // Both this and SsdpFetchTimeoutMs count from our request, and so are
    // lengthened by how long our own side now takes to hear a host that
    // answers at once (SsdpOwnDelay): a host is judged by its own delay.
    static constexpr int SsdpFirstAnswerMs = 1000;
    // Hosts heard in the window keep their turns for this long after it:
    // long enough for every host the search remembers to have one.
    static constexpr int SsdpTurnsAfterWindowMs = 60000;

    // Created without parent so that it can move to its thread.
    explicit DslrDeviceDiscovery(QObject* parent = nullptr);
    ~DslrDeviceDiscovery() override;

    QUuid clientId() const { return m_clientId; }
    // The client id as sent in a relay-server search: braces, lower case.
    QString clientIdText() const;
    bool isInitialized() const { return m_initialized; }
    // Whether hot-plug notification runs (false where libusb has none).
    bool hasHotplug() const;

    // The USB product id of a Nikon camera from the model text of its
    // DeviceInfo (Wi-Fi cameras report no USB ids); 0 for a model not known.
    static quint16 nikonProductId(const QString& model);
    // The camera driver for the transport, by its type and USB vendor id,
    // or none for a vendor without driver. Does not move anything to a
    // thread; createDevice does.
    static DslrDeviceBase* newDeviceFor(DslrCommunicatorBase* transport);

    // Transports created here that are not yet dropped or handed over.
    int pendingTransportCount() const;

    // Runs on the hot-plug thread: connects an arrived USB device.
    void connectHotpluggedUsb(libusb_device* device);

    // SSDP text helpers.
    static QString headerValue(const QString& response, const QString& name);
    // The M-SEARCH datagram.
    static QByteArray ssdpSearchMessage();
    // The description URL of an answer's LOCATION: only a plain http URL on
    // the host that answered; otherwise an invalid URL.
    static QUrl descriptionUrl(const QString& location, const QHostAddress& sender);
    // The local port of the SSDP socket (answers come back to it); 0 before
    // initialize.
    quint16 ssdpLocalPort() const;
    // A shorter search window for tests; set before the search.
    void setSsdpSearchWindowMs(int ms) { m_ssdpWindowMs = ms; }
    // A shorter bound on a description's fetch for tests; set before the search.
    void setSsdpFetchTimeoutMs(int ms) { m_ssdpFetchTimeoutMs = ms; }
    // Another wait for a host's first answer while others wait, for tests.
    void setSsdpFirstAnswerMs(int ms) { m_ssdpFirstAnswerMs = ms; }
    // A shorter time for the turns after the window, for tests.
    void setSsdpTurnsAfterWindowMs(int ms) { m_ssdpTurnsAfterWindowMs = ms; }
    // A shorter wait on relay servers for tests; applies to transports made
    // afterwards.
    void setRelayTransactionTimeoutMs(int ms) { m_relayTimeoutMs = ms; }

public Q_SLOTS:
    void initialize();
    void discoverDevices(DslrDeviceDiscovery::Discovery_Type discoveryType);
    void listUsbDevices();
    void connectToUsb(quint16 vId, quint16 pId, int usbId = 0, quint8 busNo = 0, quint8 portNo = 0,
                      quint8 addressNo = 0);
    void connectToLQServerDslr(const QString& ip, quint16 port, quint16 vId, quint16 pId);
    void connectToPtpIp(const QString& ip, quint16 port = 15740);
    void connectToNikonWifi();
    // The factory: a driver for the transport on its own thread, announced
    // with dslrDeviceCreated; a transport without driver is dropped.
    void createDevice(DslrCommunicatorBase* transport);

    // Relay-server search and shared camera list.
    void listLQServerDslrs(const QString& ip, quint16 port = 4757);
    void searchLQServer();
    void sendUdpMessage(const QString& msg);
    void startTcpServer();

    // SSDP search.
    void sendSsdpSearch();
    // An answer (or announcement) from `sender`.
    void handleSsdpResponse(const QString& response, const QHostAddress& sender);
    // A description fetched from `from`, the host that answered.
    void parseDeviceDescription(const QString& description, const QHostAddress& from);

    // Hand-over when a transport reports its state.
    void onDslrUsbCommunicatorInitialized(DslrCommunicatorBase* transport, bool initialized);
    void onDslrCommunicatorInitialized(DslrCommunicatorBase* transport, bool initialized);
    void onPtpIpCommunicatorInitialized(DslrCommunicatorBase* transport, bool initialized);
    void onSonyRpcCommunicatorInitialized(DslrCommunicatorBase* transport, bool initialized);
    void onCommunicatorError(DslrCommunicatorBase* transport);
    void onPtpIpCommunicatorError(DslrCommunicatorBase* transport);
    void onSonyRpcCommunicatorError(DslrCommunicatorBase* transport);
    void onUdpSocketError(QAbstractSocket::SocketError error);

    // Relay side.
    void onUdpPendingDatagram();
    void onMulticastTimeout();
    void onListDevicesCommunicatorInitialized(DslrCommunicatorBase* transport, bool initialized);
    void onConnectionSharingChanged();
    void onNewTcpClientConnection();

    // SSDP side.
    void onSsdpPendingDatagram();
    void onSsdpSearchTimeout();
    void onNetworkRequestFinished(QNetworkReply* reply);

Q_SIGNALS:
    void deviceList(const QByteArray& devicesList);
    void dslrDeviceCreated(DslrDeviceBase* device);
    void startMulticastTimer(int ms);
    void stopMulticastTimer();
    void discoveryStatusMessage(const QString& msg);
    // A camera the user asked for (or that was plugged in) could not be
    // connected; `text` says which and what was done, in plain words.
    void connectionFailed(const QString& text);

protected:
    // Which hand-over a transport gets when it reports its state.
    enum class HandOver { Usb, Relay, PtpIp, SonyRpc, RelayList };

    // Takes a transport created here into the discovery's care: its signals
    // reach the hand-over slot of its kind, guarded so that a signal still
    // queued after the transport was dropped or handed over does nothing.
    // Protected so that tests can hand in transports of their own.
    void adoptTransport(DslrCommunicatorBase* transport, HandOver kind);
    // Gives the transport its named thread and starts it.
    void startTransport(DslrCommunicatorBase* transport, const QString& threadName);
    // Sends `command` through a held transport from a thread of the request
    // pool and calls `done` with the result on the discovery thread. A peer
    // that answers slowly (or never, up to its transport's time-out) holds
    // that job only, never the discovery: the searches, other cameras and
    // the sharing server go on meanwhile. A transport dropped while its
    // request is out lives until the job is back, and its result is false.
    void requestOffThread(DslrCommunicatorBase* transport, const std::shared_ptr<PtpCommand>& command,
                          std::function<void(bool)> done, int settleMs = 0);

private:
    bool onOwnThread() const;
    bool isPending(DslrCommunicatorBase* transport) const;
    bool isPending(DslrCommunicatorBase* transport, quint64 token) const;
    // Out of the discovery's care: no more signals from it reach us. False
    // when the transport was not held (any more).
    bool releaseTransport(DslrCommunicatorBase* transport);
    // Stop and delete later; once per transport.
    void dropTransport(DslrCommunicatorBase* transport);
    // The transport keeps the description for as long as it lives.
    void startPtpIpCommunicator(const QString& host, quint16 port, QSharedPointer<SsdpDevice> description);
    void connectToSonyRpc(QSharedPointer<SsdpDevice> description);
    // Whether a camera of this description already has a transport (pending
    // or handed to its device).
    bool ssdpCameraOpen(const SsdpDevice& description);
    static QString ssdpCameraKey(const SsdpDevice& description);
    // Starts the fetches whose turn it is.
    void startSsdpFetches();
    // Sends the search request on every interface that can carry it.
    void sendSsdpRequest();
    void fetchDescription(const QString& host, const QUrl& url);
    // A fetch of the running search was first heard of: its host's headers,
    // or how it ended.
    void noteSsdpHeard(QNetworkReply* reply, SsdpOwnDelay::Heard how);
    // How long ago a fetch was asked for, and how much longer a bound of
    // `boundMs` from its request gives it, our own delay added.
    qint64 ssdpSinceAsked(const QNetworkReply* reply) const;
    qint64 ssdpTimeLeft(const QNetworkReply* reply, int boundMs) const;
    // Whether answers from `host` may still be taken; tells why not.
    bool ssdpHostAdmitted(const QString& host);
    // Logs a kind of dropped answer (an SsdpFetchQueue::Admission) once
    // per search.
    void tellSsdpDrop(int admission, const QString& host);
    // Whether a line about one answer or description may still be logged in
    // this search.
    bool mayLogSsdpHost();
    void finishRequest(DslrCommunicatorBase* transport, bool ok, const std::function<void(bool)>& done);
    void readRelayList(PtpCommunicatorNetwork* relay, PtpCommand& list, bool executed);
    // The status text for a relay server that left a request unanswered.
    void reportRelaySilence(DslrCommunicatorBase* transport);
    // A search that ended without a camera to offer says so.
    void reportNothingFound();
    // The plain words for a wireless camera that could not be connected.
    // `advice` in place of the general one when the failure says what to do.
    static QString wirelessFailure(DslrCommunicatorBase* transport, const QString& reason,
                                   const QString& advice = QString());
    // "04b0:0428": the camera's USB ids as a user can look them up.
    static QString usbIdText(DslrCommunicatorBase* transport);
    void startHotplug();
    void stopHotplug();

    // Relay side, in dslrdevicediscoveryrelay.cpp.
    void initRelay();
    void closeRelay();
    // SSDP side, in dslrdevicediscoveryssdp.cpp.
    void initSsdp();
    void closeSsdp();

    // Relay-server search.
    QUdpSocket* m_udpSocket = nullptr;
    // SSDP search: its socket, read on a thread of its own.
    SsdpAnswerReader* m_ssdpReader = nullptr;
    const QUuid m_clientId;
    bool m_ssdpSearchActive = false;
    QNetworkAccessManager* m_networkManager = nullptr;
    SsdpFetchQueue m_ssdpQueue{SsdpFetchLimit};
    // Our own delay in hearing hosts, in the running search; fetches are
    // timed on a clock that runs from the first search on.
    SsdpOwnDelay m_ssdpOwnDelay;
    QElapsedTimer m_ssdpClock;
    // Numbers the searches, so that a fetch of an earlier search that ends
    // late does not count in the current one.
    quint64 m_ssdpSearchNumber = 0;
    // What was dropped in this search and told once in the log.
    QSet<int> m_ssdpToldDrops;
    int m_ssdpHostLinesLogged = 0;
    // Cameras the running SSDP search is connecting.
    int m_ssdpFound = 0;
    std::atomic<int> m_ssdpWindowMs{SsdpSearchWindowMs};
    std::atomic<int> m_ssdpFetchTimeoutMs{SsdpFetchTimeoutMs};
    std::atomic<int> m_ssdpFirstAnswerMs{SsdpFirstAnswerMs};
    std::atomic<int> m_ssdpTurnsAfterWindowMs{SsdpTurnsAfterWindowMs};
    // Descriptions that transports hold, by camera (UDN, else host): a
    // transport's end releases its description and so the camera's entry.
    QHash<QString, QWeakPointer<SsdpDevice>> m_ssdpCameras;
    QTcpServer* m_sharingServer = nullptr;
    QTimer* m_multicastTimer = nullptr;
    QTimer* m_ssdpTimer = nullptr;

    // Hot-plug: the helper runs on its own thread and may end by itself, so
    // only its shared stop state and its thread are kept here.
    std::shared_ptr<UsbHotplugHelper::Control> m_hotplugControl;
    QThread* m_hotplugThread = nullptr;
    std::atomic<bool> m_hasHotplug{false};

    bool m_initialized = false;

    // Requests out on held transports (discovery thread only): their
    // transports are deleted only once the job is back.
    std::unique_ptr<QThreadPool> m_requestPool;
    QSet<DslrCommunicatorBase*> m_requesting;
    QSet<DslrCommunicatorBase*> m_deleteAfterRequest;
    std::atomic<int> m_relayTimeoutMs{0};

    mutable QMutex m_pendingMutex;
    // Transports held until their hand-over, each with the token its
    // connections carry. Only the discovery deletes a held transport, and it
    // takes it out of here first.
    QHash<DslrCommunicatorBase*, quint64> m_pendingTransports;
    quint64 m_nextToken = 0;
};

Q_DECLARE_METATYPE(DslrDeviceDiscovery::Discovery_Type)
