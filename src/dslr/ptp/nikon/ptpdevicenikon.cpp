// PtpDeviceNikon: construction, the wireless-flash tables and the
// device-ready wait. The session is in ptpdevicenikonsession.cpp, events and
// the downloads after a capture in ptpdevicenikonevents.cpp, storage lists
// and the high-speed read in ptpdevicenikontransfer.cpp.

#include "ptp/nikon/ptpdevicenikon.h"

#include "ptp/nikon/nikonflash.h"
#include "ptp/nikon/nikonflashgroup.h"
#include "ptp/ptpcommand.h"

namespace {
constexpr quint16 kOpDeviceReady = 0x90C8;
constexpr quint16 kOpReadFlashes = 0x9415;
constexpr quint16 kOpReadFlashGroups = 0x9418;
constexpr quint16 kOpTestFlash = 0x941B;
constexpr int kDefaultReadyIntervalMs = 10;
}

PtpDeviceNikon::PtpDeviceNikon(DslrCommunicatorBase* communicator, QObject* parent)
    : PtpDeviceBase(communicator, parent)
    , m_flashTable(this)
{
}

PtpDeviceNikon::~PtpDeviceNikon()
{
    // The live-view thread and the download jobs call this driver's
    // overrides: they must end before any of it goes.
    stopLiveviewFetchNow();
    stopJobs();
    m_flashTable.clear();
}

// ---------------------------------------------------------------------------
// Wireless flash

NikonFlash* PtpDeviceNikon::nikonFlash(quint32 id) const
{
    return m_flashTable.flash(id);
}

int PtpDeviceNikon::nikonFlashCount() const
{
    return m_flashTable.flashCount();
}

NikonFlash* PtpDeviceNikon::nikonFlashAt(int index) const
{
    return m_flashTable.flashAt(index);
}

NikonFlashGroup* PtpDeviceNikon::nikonFlashGroup(quint32 id) const
{
    return m_flashTable.group(id);
}

int PtpDeviceNikon::nikonFlashGroupCount() const
{
    return m_flashTable.groupCount();
}

NikonFlashGroup* PtpDeviceNikon::nikonFlashGroupAt(int index) const
{
    return m_flashTable.groupAt(index);
}

void PtpDeviceNikon::testFlash(quint32 flashId)
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, "testFlash", Qt::QueuedConnection, Q_ARG(quint32, flashId));
        return;
    }
    sendOperation(kOpTestFlash, {0, flashId});
}

void PtpDeviceNikon::loadFlashes(quint32 flashId, quint16 propertyCode)
{
    PtpCommand command(kOpReadFlashes);
    command.addParam(flashId);
    if (propertyCode != 0)
        command.addParam(propertyCode);
    if (executeOk(&command))
        m_flashTable.readFlashList(command.dataIn());
}

void PtpDeviceNikon::loadFlashGroups(quint32 groupId, quint16 propertyCode)
{
    PtpCommand command(kOpReadFlashGroups);
    command.addParam(groupId);
    if (propertyCode != 0)
        command.addParam(propertyCode);
    if (executeOk(&command))
        m_flashTable.readGroupList(command.dataIn());
}

void PtpDeviceNikon::removeFlash(quint32 flashId)
{
    m_flashTable.removeFlash(flashId);
}

// ---------------------------------------------------------------------------
// Waiting for the camera

quint16 PtpDeviceNikon::deviceReadyOperation() const
{
    return kOpDeviceReady;
}

quint16 PtpDeviceNikon::waitDeviceReady(int intervalMs, int timeoutMs)
{
    if (!isOperationSupported(kOpDeviceReady))
        return ResponseOk;
    return PtpDeviceBase::waitDeviceReady(intervalMs > 0 ? intervalMs : kDefaultReadyIntervalMs, timeoutMs);
}
