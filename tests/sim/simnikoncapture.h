#pragma once
// The simulated Nikon's shutter, autofocus, lens and recording as time and
// state: an exposure that keeps the device-ready query (0x90C8) busy for the
// shutter time, bulb exposures held open until 0x920C, the mirror raised by
// the first release in mirror-up mode, autofocus that succeeds or fails, a
// lens with two ends driven by 0x9204, and a recording the camera ends by
// itself. The state lives in SimVendorState; tests change it under the
// camera's lock (SimCamera::runLocked) or through the helpers below.

#include "simpersonality.h"

#include <QHash>
#include <QVector>

namespace lqsim {

class SimCamera;

struct SimNikonCaptureState
{
    // An exposure under way: 0x90C8 answers Device Busy until its end
    // (steady clock, ms); the picture comes then.
    qint64 exposureEndMs = 0;
    bool capturePending = false;
    quint16 captureOperation = 0;
    quint32 captureTid = 0;
    bool captureToBuffer = false;
    // A bulb exposure stays open (0x90C8 answers 0xA200) until 0x920C.
    bool bulbOpen = false;
    // Mirror-up mode (0x5013 = 0x8012): the first release raised the mirror.
    bool mirrorRaised = false;
    // Autofocus (0x90C1): busy for a few polls, then OK or 0xA002.
    bool afFails = false;
    int afBusyPolls = 0;
    quint16 afResult = 0;
    // The lens: position 0 is the near end (direction 1), lensRange the far
    // one (direction 2).
    int lensPosition = 500;
    int lensRange = 1000;
    // A drive's outcome, answered by 0x90C8 after one busy poll.
    int driveBusyPolls = 0;
    quint16 driveResult = 0;
    // Answers the next drives give instead of the lens's own (0x2019 keeps
    // the lens busy for good, until cleared).
    QVector<quint16> driveScript;
    bool driveStuck = false;
    // The releases of each kind the camera took (0x9207, 0x90C0, 0x90CB,
    // 0x100E), the mirror raise counted as one.
    int releases = 0;
};

// Installs the capture, bulb, autofocus, lens and event-release handlers
// over the Nikon handlers of `table` (which they wrap).
void installNikonCaptureHandlers(QHash<quint16, SimHandler>& table);

// The camera ends its movie recording by itself (a time or size limit).
void nikonStopRecordingByCamera(SimCamera& camera);

} // namespace lqsim
