#pragma once
// The driver of Canon cameras (USB vendor id 0x04A9), over USB, the relay and
// PTP/IP. On top of the generic PTP camera it takes the camera into remote
// mode and its event mode after OpenSession, follows the camera through its
// own event list (0x9116, polled every 25 ms): property values and allowed
// values, capture states, new objects on the card and objects the camera
// pushes to the computer, the on-screen shooting information; writes
// properties with the camera's set-value operation (0x9110); downloads pushed
// objects with the vendor's partial read; and gives the camera back at a
// normal close.
//
// The session, capabilities and writes are in ptpdevicecanon.cpp, the event
// list and the reactions to property changes in ptpdevicecanonevents.cpp,
// pushed objects and partial reads in ptpdevicecanontransfer.cpp.
//
// Everything runs on the device thread except transferObject, one pool job
// per pushed object; the destructor joins those jobs before anything of the
// driver goes.

#include "ptp/ptpdevicebase.h"

#include <atomic>
#include <functional>

class DslrBuffer;
class PtpObjectInfo;
struct CanonEventRecord;

class PtpDeviceCanon : public PtpDeviceBase
{
    Q_OBJECT
public:
    static constexpr quint16 VendorId = 0x04A9;
    // The battery level is read again at most this often.
    static constexpr qint64 BatteryRefreshMs = 10000;
    // Pushed objects are read in pieces of at most this size.
    static constexpr quint32 PushChunkSize = 0x100000;

    explicit PtpDeviceCanon(DslrCommunicatorBase* communicator, QObject* parent = nullptr);
    ~PtpDeviceCanon() override;

    // Milliseconds since the epoch as the battery refresh sees them; the
    // system clock unless a test sets its own before the camera starts.
    void setClock(const std::function<qint64()>& clock);
    qint64 lastBatteryRefresh() const { return m_lastBatteryRefresh; }
    bool hasCaptureStateRecords() const { return m_hasCaptureStateRecords; }
    bool releaseHeld() const { return m_releaseHeld; }

    // Every record of a successful 0x9116, in order (device thread).
    void parseEventRecords(DslrBuffer* dataIn);
    // 0x9127 with the code, then one event list, when the camera has 0x9127.
    void requestPropertyValue(quint16 code);
    // Sets or clears bit 0x4 of 0xD11C (pictures to the computer), between
    // the camera's lock and unlock of its controls.
    void setDestinationBit();
    void clearDestinationBit();
    void stopAutofocus();

    // The chunk a pushed object of this size is read with: 1 MB, half the
    // object when it is smaller, never 0.
    static quint32 chunkSizeFor(quint32 objectSize);

protected:
    void prepareSession() override;
    void updateCapabilities() override;
    void leaveRemoteMode() override;
    void checkEvents() override;
    void propertyUpdated(PtpProperty* property) override;
    quint16 sendPropertyValue(PtpProperty* property, const QVariant& value, bool update, quint16 subCode) override;
    quint16 setDevicePropValue(quint16 code, const QVariant& value, bool update, quint16 subCode) override;
    void preparePartialDownload(PtpCommand* command, PtpObjectInfo* object, const QString& path,
                                quint32 chunkSize, bool noFastTransfer) override;
    bool listObjectHandles(quint32 storageId, QList<quint32>& handles) override;

    // On the pool: takes or declines one pushed object, always closes it with
    // 0x9117, and deletes `object`.
    void transferObject(PtpObjectInfo* object);

private:
    bool isOverPtpIp() const;
    qint64 now() const;
    // One event list, parsed when it came back OK.
    bool pollEventList();
    void handleRecord(const CanonEventRecord& record);
    void onNewObject(quint32 handle);
    void onPushedObject(const CanonEventRecord& record);
    void onPropertyValue(const CanonEventRecord& record);
    void onPropertyValues(const CanonEventRecord& record);
    void onCaptureState(quint32 type, quint32 state);
    void onShootingInfo(const CanonEventRecord& record);
    bool isRampingOn() const;

    std::function<qint64()> m_clock;
    qint64 m_lastBatteryRefresh = 0;
    bool m_hasCaptureStateRecords = false;
    bool m_releaseHeld = false;
    // Set while the live-view output is being answered: a camera that keeps
    // reporting 1 must not drive the write and its poll into each other
    // without end.
    bool m_answeringLiveViewOutput = false;
};
