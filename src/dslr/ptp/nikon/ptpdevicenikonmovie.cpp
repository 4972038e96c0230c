// PtpDeviceNikon: movie recording, the switch between photo and movie live
// view, and the restart of a recording the camera ended by itself.

#include "ptp/nikon/ptpdevicenikon.h"

#include "device/dslrdevicesettings.h"
#include "ptp/ptpproperty.h"

#include <QTimer>

namespace {
constexpr quint16 kOpStartMovie = 0x920A;
constexpr quint16 kOpStopMovie = 0x920B;
// 0xD0A4: bit 10 a recording runs, bit 14 the camera wants its application
// mode (0xD1F0) set before one starts.
constexpr quint32 kRecordingBit = 1u << 10;
constexpr quint32 kNeedsApplicationModeBit = 1u << 14;
// A recording the camera stopped (its file size or time limit) starts again
// after this pause.
constexpr int kRestartDelayMs = 1000;
}

void PtpDeviceNikon::startMovieRecordingImpl()
{
    if (PtpProperty* state = ptpProperty(0xD0A4)) {
        if (state->currentValue().toUInt() & kNeedsApplicationModeBit)
            writePropertyValue(0xD1F0, 1u, true);
    }
    m_movieStoppedByUser = false;
    sendOperation(kOpStartMovie);
}

void PtpDeviceNikon::stopMovieRecordingImpl()
{
    m_movieStoppedByUser = true;
    if (m_movieRestartTimer)
        m_movieRestartTimer->stop();
    sendOperation(kOpStopMovie);
}

void PtpDeviceNikon::changeMovieRecordingModeImpl(bool)
{
    // The camera would end the recording; the user ends it first.
    if (isMovieRecordingStarted())
        return;
    DslrPropertyBase* mode = dslrProperty(0xD1A6);
    if (!mode)
        return;
    setPropertyValue(mode, QVariant(propertyValue(mode).toUInt() == 1 ? 0u : 1u), true, 0);
}

bool PtpDeviceNikon::isMovieRestartPending() const
{
    return m_movieRestartTimer && m_movieRestartTimer->isActive();
}

void PtpDeviceNikon::movieStateChanged(quint32 state)
{
    const bool wasRecording = isMovieRecordingStarted();
    const bool recording = (state & kRecordingBit) != 0;
    setIsMovieRecordingStarted(recording);
    if (!wasRecording || recording || m_movieStoppedByUser || isClosing())
        return;
    DslrDeviceSettings* options = deviceSettings();
    if (!options || !options->restartMovieRecording())
        return;
    // A timer of the camera rather than a sleep: the device thread goes on
    // polling, and a camera that closes or goes takes the restart with it.
    if (!m_movieRestartTimer) {
        m_movieRestartTimer = new QTimer(this);
        m_movieRestartTimer->setSingleShot(true);
        // Never early: a coarse timer may fire a twentieth before its time.
        m_movieRestartTimer->setTimerType(Qt::PreciseTimer);
        connect(m_movieRestartTimer, &QTimer::timeout, this, [this]() {
            if (!isClosing() && !m_movieStoppedByUser && !isMovieRecordingStarted())
                startMovieRecordingImpl();
        });
    }
    m_movieRestartTimer->start(kRestartDelayMs);
}
