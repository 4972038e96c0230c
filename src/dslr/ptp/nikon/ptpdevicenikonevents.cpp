// PtpDeviceNikon: the event poll, the event table, and the pictures that
// events announce (on the card, or in the buffer memory to be downloaded).

#include "ptp/nikon/ptpdevicenikon.h"

#include "automation/dslrlrtimelapse.h"
#include "device/dslrcommunicatorbase.h"
#include "ptp/nikon/nikoneventparser.h"
#include "ptp/nikon/nikonproducttable.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpobjectinfo.h"
#include "core/dslrsettings.h"
#include "image/dslrimagemanager.h"

#include <QDateTime>
#include <QFile>
#include <memory>

namespace {
constexpr quint16 kFormatJpeg = 0x3801;
// The poll timer's ticks come a little early or late; a tick that is this
// close to the live-view interval counts as on time, so the poll keeps to
// every fourth tick rather than slipping to the fifth.
constexpr qint64 kPollTickSlackMs = 12;
}

bool PtpDeviceNikon::eventPollDue()
{
    if (isLiveviewFetchEnabled() && m_lastEventPoll.isValid()) {
        if (m_lastEventPoll.elapsed() < LiveviewEventPollMs - kPollTickSlackMs)
            return false;
        // On a slow machine or link a frame takes longer than the interval,
        // and the poll would be due again the moment it ends; it waits for
        // the frame request that is due, so the two take turns and a frame
        // is asked between any two polls. A fetch that stopped asking keeps
        // the events waiting no longer than LiveviewEventPollMaxWaitMs.
        if (!m_frameAskedSincePoll && m_lastEventPoll.elapsed() < LiveviewEventPollMaxWaitMs - kPollTickSlackMs)
            return false;
    }
    m_lastEventPoll.start();
    m_frameAskedSincePoll = false;
    return true;
}

void PtpDeviceNikon::pollEvents()
{
    // Frames and events share one transport: during live view the timed
    // poll keeps to a slower pace so that the frame fetches get most of it.
    // A poll the driver asks for itself (before a release) always runs.
    if (!eventPollDue())
        return;
    PtpDeviceBase::pollEvents();
}

void PtpDeviceNikon::checkEvents()
{
    if (m_eventOperation != 0) {
        PtpCommand poll(m_eventOperation);
        poll.setShortOperation();
        if (executeOk(&poll)) {
            QString error;
            const QList<NikonEvent> events = NikonEventParser::parsePoll(m_eventOperation, poll.dataIn(), &error);
            if (!error.isEmpty())
                qCWarning(lcPtp).noquote() << "event poll:" << error << "- handling the" << events.size()
                                           << "whole events";
            for (const NikonEvent& event : events) {
                if (isClosing())
                    return;
                handleEvent(event.code, event.params);
            }
        }
    } else {
        // Without a poll operation only a USB camera reports events, through
        // its interrupt endpoint; over the relay and PTP/IP none are read.
        NikonEvent event;
        if (NikonEventParser::parseInterruptContainer(readUsbEvent(), &event))
            handleEvent(event.code, event.params);
    }

    // The levels are read at every poll so that the level display follows
    // the camera.
    if (hasAngleLevel())
        refreshPropertyValue(0xD067);
    if (hasAngleLevelPitching())
        refreshPropertyValue(0xD07D);
    if (hasAngleLevelYawing())
        refreshPropertyValue(0xD07E);
}

void PtpDeviceNikon::handleEvent(quint16 code, const QList<quint32>& params)
{
    const quint32 p0 = params.value(0, 0);
    const quint32 p1 = params.value(1, 0);
    switch (code) {
    case 0x4002:
        onObjectAddedToCard(p0);
        break;
    case 0x4006:
        refreshPropertyDescription(quint16(p0));
        break;
    case 0x4007:
        refreshObjectInfo(p0);
        break;
    case 0x400C:
        storageInfo(p0);
        updateRemainingImages();
        break;
    case 0x400D:
    case 0xC102:
        captureFinished();
        break;
    case 0xC101: {
        DslrCommunicatorBase* transport = communicator();
        const quint32 handle = NikonProductTable::bufferObjectHandle(transport ? transport->usbProductId() : 0, p0);
        // The event poll goes on while the picture comes over; the
        // transport's queue keeps the two apart on the wire.
        if (!startJob([this, handle]() { downloadNewObject(handle); }))
            qCDebug(lcPtp) << "camera is going; picture" << handle << "left in the buffer memory";
        break;
    }
    case 0xC106:
        setBusyStatusBits(BUSY_MIRROR_UP);
        setIsMirrorUp(true);
        break;
    case 0xC107:
        clearBusyStatusBits(BUSY_MIRROR_UP);
        setIsMirrorUp(false);
        setIsPerformingCapture(false);
        setIsPerformingBulbCapture(false);
        break;
    case 0xC120:
        loadFlashes(p0, 0);
        emit nikonFlashAdded(p0);
        break;
    case 0xC121:
        emit nikonFlashRemoved(p0);
        removeFlash(p0);
        break;
    case 0xC122:
        loadFlashes(p0, quint16(p1));
        break;
    case 0xC123:
        loadFlashGroups(p0, quint16(p1));
        break;
    default:
        break;
    }
}

void PtpDeviceNikon::onObjectAddedToCard(quint32 handle)
{
    std::unique_ptr<PtpObjectInfo> info(getObjectInfo(handle));
    if (!info)
        return;
    // Some cameras announce the same picture twice in a row.
    if (isRepeatedObject(info->objectFormat(), info->fileName()))
        return;
    DslrLrTimelapse* ramping = lrTimelapse();
    if (!ramping || (!ramping->isLrtMode() && !ramping->isLrtAutoEnabled())) {
        // Shown among the card's pictures; it stays on the card. While the
        // pictures are meant for the computer, one that comes to the card
        // instead (the save folder could not take it) was not saved there.
        announceNewObject(info.get());
        if (picturesGoToSaveFolder())
            DslrImageManager::instance()->imageObjectNotSaved(deviceId(), handle);
        return;
    }
    if (info->objectFormat() == kFormatJpeg && ramping->onImageCaptured())
        downloadRampingSample(info.get(), DownloadChunkSize);
}

void PtpDeviceNikon::downloadNewObject(quint32 handle)
{
    std::unique_ptr<PtpObjectInfo> info(getObjectInfo(handle));
    if (!info)
        return;
    // Buffer-memory pictures are named by the image prefix and the next
    // counter value; an existing file of that name is never overwritten.
    // A picture that could not be saved still stands in the History, saying
    // so: the buffer memory has no handle of its own for each picture.
    const QString cameraName = info->fileName();
    const QUuid id = deviceId();
    const auto standNotSaved = [id, cameraName](bool) {
        DslrImageManager::instance()->addNotSavedHistoryImage(id, cameraName, QDateTime::currentDateTime());
    };
    const QString path = info->localFilePath(DslrSettings::instance()->savePath(), false);
    if (path.isEmpty()) {
        reportPictureNotSaved(info->fileName(), QStringLiteral("no folder to save in"));
        standNotSaved(false);
        return;
    }
    const quint16 format = info->objectFormat();
    downloadObject(info.get(), path, DownloadChunkSize, true, true, nullptr, nullptr,
                   [this, format, cameraName](const QString& saved) {
                       DslrLrTimelapse* ramping = lrTimelapse();
                       if (!ramping || (!ramping->isLrtMode() && !ramping->isLrtAutoEnabled())) {
                           addHistoryImage(saved);
                       } else if (format == kFormatJpeg && ramping->onImageCaptured()) {
                           // The buffer memory keeps no copy: the saved
                           // picture stays the user's frame and the engine
                           // gets a copy.
                           handRampingSampleCopy(saved, cameraName);
                       }
                   },
                   standNotSaved);
}
