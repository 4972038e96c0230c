#pragma once
// The simulated PTP camera: a responder that answers transactions from a
// personality's tables, with an object store over real files, properties,
// events, live-view frames and fault injection. It knows nothing about the
// wire; the USB and PTP/IP front-ends carry its answers.
//
// Thread-safe: every public call takes the engine lock (recursive, so the
// operation handlers, which run under it, may call the public API too).

#include "simcanonliveview.h"
#include "simcanonshooting.h"
#include "simliveview.h"
#include "simnikoncapture.h"
#include "simobjectstore.h"
#include "simpersonality.h"
#include "simpersonalitynikonscene.h"
#include "simtypes.h"

#include <QMap>
#include <QMutex>
#include <QVariant>
#include <functional>
#include <memory>

namespace lqsim {

// State the vendor handlers keep between transactions.
struct SimVendorState
{
    bool hostMode = false;
    bool liveView = false;
    int busyPolls = 0;                 // pending 0x2019 answers to device-ready
    int afX = 3000, afY = 2000;        // AF area centre in sensor coordinates
    int frameCounter = 0;
    QMap<quint32, quint32> sequentialOffset; // per handle, for sequential reads
    quint32 bufferObjectHandle = 0;    // last object captured into buffer memory
    // Flash-group settings written with 0x941A, by group id and code; read
    // back by 0x9418 in place of the defaults.
    QMap<quint32, QMap<quint16, QVariant>> flashGroupValues;
    // Nikon: exposure, bulb, mirror, autofocus and lens (simnikoncapture.h).
    SimNikonCaptureState nikonCapture;
    // Nikon: the scene its pictures show (simpersonalitynikonscene.h).
    SimNikonScene nikonScene;
    // Nikon: the remote flashes the camera commands, by flash id, with the
    // name 0x1001 reports (0x9415); tests add and remove them.
    QMap<quint32, QString> nikonFlashes{{1u, QStringLiteral("SB-5001")}};
    // Canon: the records waiting for the next event list, the pushed
    // objects held until 0x9117 (those declined with 0x9118 go to the card
    // then), and the modes the computer set.
    QByteArray canonRecords;
    QVector<quint32> canonHeld;
    QVector<quint32> canonDeclined;
    quint32 canonRemoteMode = 0;
    quint32 canonEventMode = 0;
    // Canon shooting (simpersonalitycanoncapture.cpp): the exposure held
    // open between press and let-go, and the faults a test set.
    SimCanonShooting canonShooting;
    // Canon live view (simpersonalitycanonlv.cpp).
    SimCanonLiveView canonLiveView;
};

class SimCamera
{
public:
    explicit SimCamera(const SimPersonality& personality = SimPersonality::generic());
    ~SimCamera();
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    const SimPersonality& personality() const { return m_personality; }

    // One transaction. The front-end fills the request (with the data phase
    // from the host when there is one) and carries the reply out.
    SimReply handle(const SimRequest& request);
    // Whether this operation has a data phase from the host.
    bool expectsDataOut(quint16 code) const;
    bool isOperationSupported(quint16 code) const;

    // --- faults -------------------------------------------------------------
    // The fault fires on the next `count` transactions of `opcode` (0: any
    // operation); count 1 is "fail once, then succeed"; a negative count
    // keeps it on until clearFaults().
    void injectFault(SimFault fault, quint16 opcode = 0, int count = 1);
    void clearFaults();
    int pendingFaults() const;

    // --- objects ------------------------------------------------------------
    quint32 defaultStorageId() const;
    quint32 defaultFolder() const;     // DCIM/100xxxxx on the default store
    quint32 addObject(const QString& name, const QByteArray& data, quint16 format,
                      const QByteArray& thumb = QByteArray(), quint32 storageId = 0);
    quint32 addJpeg(const QString& name, int width, int height, int seed);
    quint32 addRaw(const QString& name, int size, int seed);
    // A picture taken with the camera on its side (SimFixtures::orientedJpeg):
    // GetThumb answers with its bare EXIF thumbnail.
    quint32 addOrientedJpeg(const QString& name, int width, int height, int orientation);
    QByteArray objectData(quint32 handle) const;
    QVector<quint32> fileHandles() const;
    bool hasObject(quint32 handle) const;
    int objectCount() const;
    // Raises StoreAdded or StoreRemoved when asked.
    void setCardPresent(bool present, bool raiseEvent = true);

    // --- properties ---------------------------------------------------------
    QVariant propertyValue(quint16 code) const;
    // Changes a value as the camera itself would (a dial turned): raises
    // DevicePropChanged when asked.
    bool setPropertyValue(quint16 code, const QVariant& value, bool raiseEvent = true);
    bool setPropertyWritable(quint16 code, bool writable);
    bool hasProperty(quint16 code) const;

    // --- events -------------------------------------------------------------
    void raiseEvent(quint16 code, const QVector<quint32>& params = {});
    int addEventSink(std::function<void(const SimEvent&)> sink);
    void removeEventSink(int id);
    QVector<SimEvent> takeVendorEvents(); // for the vendor poll operations

    // --- what arrived ---------------------------------------------------------
    QVector<SimOpRecord> operationLog() const;
    QVector<quint16> operationCodes() const;
    int operationCount(quint16 code) const;
    void clearLog();
    bool isSessionOpen() const;
    quint32 sessionId() const;

    // --- computers holding the camera ---------------------------------------
    // A network front-end tells when a computer takes hold of the camera (its
    // connections made) and when it is gone (its connections closed). Once
    // no computer holds it, the camera ends the session that was open, as a
    // camera does when it loses its host: what the session had switched on
    // (live view, remote control) ends with it, and the next computer opens
    // a session of its own.
    void hostConnected();
    void hostGone();
    int connectedHosts() const;
    // Sessions ended so because their computer was gone.
    int sessionsEndedByLoss() const;

    // --- live view ------------------------------------------------------------
    QByteArray liveViewJpeg(); // the next frame's JPEG (SimLiveView decides which)
    int liveViewFramesServed() const;
    // Sizes, offered rate, fixtures and malformed frames of live view.
    SimLiveView& liveView() { return *m_liveView; }
    // What the camera reports of its live view: the Nikon's 0xD1A2, the
    // Canon's output 0xD1B0, the live-view flag of the others.
    bool reportsLiveView() const;
    // The camera ends its live view on its own and raises no event about
    // it: its state reads "off" when asked, and frames are refused.
    void endLiveViewQuietly();

    // Runs `call` under the engine lock, for vendor helpers driven by tests.
    void runLocked(const std::function<void()>& call);

    // --- for the operation handlers (called under the engine lock) -----------
    SimObjectStore& store() { return *m_store; }
    SimVendorState& vendor() { return m_vendor; }
    SimProperty* property(quint16 code);
    QVector<quint16> listedPropertyCodes() const;
    QByteArray deviceInfoDataset() const;
    void openSession(quint32 id) { m_sessionId = id; }
    void closeSession() { m_sessionId = 0; }
    // A capture as the shutter button makes it: new files on the card or in
    // buffer memory; returns their handles (JPEG first).
    QVector<quint32> captureObjects(quint32 storageId, bool toBufferMemory);
public:
    // The pictures of the latest captures (up to eight), kept even after the
    // initiator deleted them from buffer memory, so a test can compare what
    // it downloaded.
    QVector<quint32> capturedHandles() const;
    // The camera held on its side: captures write pictures with this EXIF
    // orientation (SimFixtures::orientedJpeg); 0 for the plain ones.
    void setCaptureOrientation(int orientation);
    QByteArray capturedData(quint32 handle) const;
    int nextFileNumber() { return ++m_fileNumber; }

private:
    struct FaultRule { SimFault fault; quint16 opcode; int remaining; };
    SimFault takeFault(quint16 code);
    void noteFileName(const QString& name);
    void deliver(const SimEvent& e);

    mutable QRecursiveMutex m_lock;
    SimPersonality m_personality;
    std::unique_ptr<SimObjectStore> m_store;
    QMap<quint16, SimProperty> m_props;
    QVector<FaultRule> m_faults;
    QVector<SimOpRecord> m_log;
    QMap<int, std::function<void(const SimEvent&)>> m_sinks;
    int m_nextSink = 1;
    QVector<SimEvent> m_vendorEvents;
    SimVendorState m_vendor;
    quint32 m_sessionId = 0;
    int m_hosts = 0;
    int m_sessionsEndedByLoss = 0;
    quint32 m_folder = 0;
    int m_fileNumber = 0;
    std::unique_ptr<SimLiveView> m_liveView;
    QVector<QPair<quint32, QByteArray>> m_captured;
    int m_captureOrientation = 0;
};

} // namespace lqsim
