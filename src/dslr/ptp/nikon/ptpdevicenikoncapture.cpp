// PtpDeviceNikon: releasing the shutter (card or buffer memory, with or
// without autofocus, in live view or not), bulb, mirror-up cancel, the
// camera settings saved around a capture and put back after it, and the
// interval controller's frames.

#include "ptp/nikon/ptpdevicenikon.h"

#include "core/dslrsettings.h"
#include "device/dslrdevicesettings.h"
#include "interval/intervalframe.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpproperty.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr quint16 kOpInitiateCapture = 0x100E;
constexpr quint16 kOpCaptureToBuffer = 0x90C0;
constexpr quint16 kOpAfAndCaptureToBuffer = 0x90CB;
constexpr quint16 kOpCaptureToMedia = 0x9207;
constexpr quint16 kOpEndBulb = 0x920C;
constexpr quint16 kOpCancelMirrorUp = 0x941D;
// The answer of the device-ready query while a bulb exposure stays open.
constexpr quint16 kResponseBulbOpen = 0xA200;
// A body whose 0x9207 takes one parameter and does no preparation.
constexpr quint16 kSingleParameterProduct = 0x0420;
constexpr int kReadyIntervalMs = 10;
constexpr quint32 kAllAfAreas = 0xFFFFFFFF;
constexpr quint32 kAfOffInCapture = 0xFFFFFFFE;
// 0xD161 / 0xD061: below 3 an AF mode, 3 the lens switch's fixed manual
// focus, 4 manual focus chosen by the computer.
constexpr uint kFixedManualFocus = 3;
constexpr uint kManualFocus = 4;
// A pool job's sleep is cut in slices this long, so a closing camera never
// waits for it.
constexpr qint64 kSleepSliceMs = 5;
// The interval controller hears of a finished exposure this long after it.
constexpr qint64 kNotifyMarginMs = 500;
}

// ---------------------------------------------------------------------------
// Release

bool PtpDeviceNikon::performCaptureImpl(quint64 bulbTime, bool afBeforeCapture, bool priority)
{
    int waitInterval = kReadyIntervalMs;
    qint64 exposureMs = 0;
    const bool bulb = isBulbModeEnabled();
    const bool lv = isLiveviewStarted();
    if (bulb) {
        // Only a camera that can end the exposure from here, in manual mode,
        // keeps its shutter open for us.
        if (!isOperationSupported(kOpEndBulb)) {
            qCWarning(lcPtp) << "bulb capture refused: the camera cannot end an exposure from the computer";
            return false;
        }
        PtpProperty* program = ptpProperty(0x500E);
        if (program && program->currentValue().toUInt() != 1) {
            qCWarning(lcPtp) << "bulb capture refused: the camera is not in manual exposure mode";
            return false;
        }
    } else {
        exposureMs = qint64(std::floor(shutterSpeedSeconds() * 1000.0 + 1e-6));
        waitInterval = int(exposureMs / 10);
    }
    DslrDeviceSettings* options = deviceSettings();
    // While the save folder cannot take it, the picture goes to the card.
    const bool sdram = options && options->captureToSdram() && !takeKeepOnCard();

    if (!m_captureSettingsSaved)
        saveCaptureSettings();

    m_savedHdrMode = 0;
    if (DslrSettings::instance()->restoreNikonHdr()) {
        if (PtpProperty* hdr = ptpProperty(0xD130))
            m_savedHdrMode = quint8(hdr->currentValue().toUInt() & 0xFF);
    }

    quint16 operation = kOpInitiateCapture;
    QList<quint32> params;
    if (isOperationSupported(kOpCaptureToMedia)) {
        if (productId() == kSingleParameterProduct) {
            operation = sdram ? kOpCaptureToBuffer : kOpCaptureToMedia;
            params << kAllAfAreas;
        } else {
            operation = kOpCaptureToMedia;
            if (afBeforeCapture) {
                params << (lv ? kAllAfAreas : kAfOffInCapture);
            } else {
                params << kAllAfAreas;
                if (lv)
                    setLvAfModeManual();
                else
                    setAfModeManual();
            }
            params << (sdram ? 1u : 0u);
            if (lv && afBeforeCapture && autofocus() != ResponseOk) {
                qCWarning(lcPtp) << "autofocus failed before a live-view shot; nothing released";
                restoreCaptureSettings();
                return false;
            }
        }
    } else {
        bool focusFirst = false;
        if (sdram) {
            if (isOperationSupported(kOpCaptureToBuffer)) {
                operation = kOpCaptureToBuffer;
                params << kAllAfAreas;
            }
            if (!afBeforeCapture) {
                setAfModeManual();
            } else {
                if (!lv && isOperationSupported(kOpAfAndCaptureToBuffer)) {
                    operation = kOpAfAndCaptureToBuffer;
                    params.clear();
                }
                focusFirst = true;
            }
        } else if (!afBeforeCapture) {
            // InitiateCapture does not shoot in live view on these bodies.
            if (lv)
                endLiveviewForShot();
            setAfModeManual();
        } else {
            focusFirst = true;
        }
        // Outside live view the camera focuses by itself.
        if (focusFirst && lv) {
            if (autofocus() != ResponseOk) {
                qCWarning(lcPtp) << "autofocus failed before a live-view shot; nothing released";
                restoreCaptureSettings();
                return false;
            }
            if (!sdram) {
                setAfModeManual();
                endLiveviewForShot();
            }
        }
    }

    PtpCommand command(operation);
    for (quint32 param : qAsConst(params))
        command.addParam(param);
    command.setPriority(priority);

    // Events from before the shot are not taken for its own.
    checkEvents();

    setIsPerformingCapture(true);
    if (!execute(&command)) {
        qCWarning(lcPtp) << "release" << Qt::hex << operation << "was not carried out";
        setIsPerformingCapture(false);
        return false;
    }
    if (!command.isResponseOk()) {
        qCWarning(lcPtp) << "release" << Qt::hex << operation << "refused with" << command.responseCode();
        tellReleaseRefused(command.responseCode());
        return false;
    }
    // The camera stays busy for the exposure: poll it at a tenth of that,
    // and wait for it as long as it lasts plus the usual bound.
    const qint64 bound = qMin<qint64>(qint64(busyWaitTimeout()) + exposureMs, std::numeric_limits<int>::max());
    const quint16 ready = waitDeviceReady(waitInterval, int(bound));
    if (ready == kResponseBulbOpen) {
        // The exposure stays open until the bulb timer (or the user) ends it.
        startBulbTimer(int(qMin<quint64>(bulbTime, quint64(std::numeric_limits<int>::max()))));
        setIsPerformingBulbCapture(true);
    } else {
        notifyCaptureComplete();
    }
    // The picture's own event (0x400D or 0xC102) finishes the capture.
    return true;
}

void PtpDeviceNikon::continueCaptureImpl()
{
    restoreCaptureSettings();
    // An HDR shot switches the camera's HDR mode off; put it back when asked.
    if (m_savedHdrMode > 0 && DslrSettings::instance()->restoreNikonHdr())
        setDslrPropertyValue(quint16(0xD130), QVariant(uint(m_savedHdrMode)), 0);
    m_savedHdrMode = 0;
}

void PtpDeviceNikon::stopBulbCaptureImpl()
{
    if (!isPerformingBulbCapture())
        return;
    sendOperation(kOpEndBulb, {0, 0});
    setIsPerformingBulbCapture(false);
    notifyCaptureComplete();
}

void PtpDeviceNikon::cancelMirrorUpImpl()
{
    sendOperation(kOpCancelMirrorUp);
    // The raised mirror was this capture's first release; lowered, no
    // picture follows, so the capture ends here (its settings go back).
    if (isPerformingCapture() && !isPerformingBulbCapture())
        finishCaptureLater();
}

void PtpDeviceNikon::endLiveviewForShot()
{
    const bool ended = stopLiveview(false);
    // Known at once, so no frame is asked for while the shutter works.
    readLiveviewState();
    if (ended)
        setIsLiveviewStarted(false);
}

// ---------------------------------------------------------------------------
// Settings around a capture

void PtpDeviceNikon::saveCaptureSettings()
{
    m_captureSettingsSaved = true;
    if (!m_hostModeByCapture)
        m_hostModeByCapture = !isHostModeEnabled();
    if (!isHostModeEnabled())
        changeHostModeImpl(true);
    m_liveviewWasOn = isLiveviewStarted();
    if (m_afModeProperty) {
        refreshPropertyDescription(0xD161);
        m_savedAfMode = propertyValue(m_afModeProperty);
    }
    if (isLiveviewStarted() && m_lvAfModeProperty) {
        refreshPropertyDescription(0xD061);
        m_savedLvAfMode = propertyValue(m_lvAfModeProperty);
    }
}

void PtpDeviceNikon::setAfModeManual()
{
    if (m_afModeProperty && propertyValue(m_afModeProperty).toUInt() < kFixedManualFocus)
        writePropertyValue(0xD161, kManualFocus, true);
}

void PtpDeviceNikon::setLvAfModeManual()
{
    if (m_lvAfModeProperty && propertyValue(m_lvAfModeProperty).toUInt() < kFixedManualFocus)
        writePropertyValue(0xD061, kManualFocus, true);
}

void PtpDeviceNikon::restoreCaptureSettings()
{
    // Without a save there is nothing of ours to put back: a picture taken
    // on the camera body leaves its settings alone.
    if (!m_captureSettingsSaved)
        return;
    refreshPropertyDescription(0xD1A2);
    if (m_afModeProperty) {
        const QVariant now = propertyValue(m_afModeProperty);
        if (m_savedAfMode.isValid() && now.toInt() != m_savedAfMode.toInt() && now.toUInt() != kFixedManualFocus
            && now != m_savedAfMode)
            writePropertyValue(0xD161, m_savedAfMode, true);
    }
    if (m_liveviewWasOn) {
        m_liveviewWasOn = false;
        if (!isLiveviewStarted()) {
            startLiveview(false);
            // The camera's own state says whether it runs again.
            refreshPropertyValue(0xD1A2);
        }
        if (m_lvAfModeProperty && m_savedLvAfMode.isValid()) {
            const QVariant now = propertyValue(m_lvAfModeProperty);
            if (now.toInt() != m_savedLvAfMode.toInt() && now.toUInt() != kFixedManualFocus) {
                writePropertyValue(0xD061, m_savedLvAfMode, true);
                // Some bodies take it only once live view has settled.
                if (propertyValue(m_lvAfModeProperty).toInt() != m_savedLvAfMode.toInt())
                    writePropertyValue(0xD061, m_savedLvAfMode, true);
            }
        }
    }
    if (m_hostModeByCapture) {
        m_hostModeByCapture = false;
        changeHostModeImpl(false);
    }
    m_captureSettingsSaved = false;
}

bool PtpDeviceNikon::capturesToBufferMemory() const
{
    DslrDeviceSettings* options = deviceSettings();
    return options && options->captureToSdram();
}

bool PtpDeviceNikon::picturesGoToSaveFolder() const
{
    return capturesToBufferMemory();
}

bool PtpDeviceNikon::canKeepOnCard() const
{
    // A storage id whose lower half is 0 names a slot without a card.
    const QList<quint32> ids = storageIds();
    return std::any_of(ids.cbegin(), ids.cend(), [](quint32 id) { return (id & 0xFFFFu) != 0; });
}

// ---------------------------------------------------------------------------
// Interval controller

void PtpDeviceNikon::onPerformCapture(IntervalFrame* frame, quint8 channel)
{
    if (icPerformCapture()) {
        if (isPerformingCapture())
            return;
        const qint64 bulbTime = frame ? qMax<qint64>(0, frame->channelValue(channel)) : 0;
        // With priority: the frame's release goes before queued downloads.
        releaseShutter(quint64(bulbTime), false, true);
    } else if (icNotifyCaptureComplete()) {
        waitExposureAndNotify();
    }
}

bool PtpDeviceNikon::sleepUnlessClosing(qint64 ms) const
{
    // A monotonic clock read to the nanosecond: the wall clock may be set
    // while we wait, and whole milliseconds would end the wait up to one early.
    QElapsedTimer timer;
    timer.start();
    const qint64 endNs = ms * 1000000;
    for (;;) {
        if (isClosing() || jobsStopped())
            return false;
        const qint64 leftNs = endNs - timer.nsecsElapsed();
        if (leftNs <= 0)
            return true;
        QThread::usleep(ulong(qMin(leftNs / 1000 + 1, kSleepSliceMs * 1000)));
    }
}

void PtpDeviceNikon::waitExposureAndNotify()
{
    const qint64 exposureMs = qint64(shutterSpeedSeconds() * 1000.0 + 1e-6);
    // Bulb, time or flash settings: the exposure's length is not known.
    if (exposureMs <= 0)
        return;
    const qint64 delay = exposureMs + kNotifyMarginMs;
    // A job of this camera: joined before the camera goes, and its sleep
    // ends as soon as the camera closes, without a report.
    startJob([this, delay]() {
        if (sleepUnlessClosing(delay))
            notifyCaptureComplete();
    });
}
