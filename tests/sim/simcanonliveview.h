#pragma once
// The simulated Canon's live view (simpersonalitycanonlv.cpp): once the
// computer has written a live-view output (0xD1B0) that the camera reports,
// 0x9153 answers a frame of records: a sensor space of 6000 x 4000, the zoom
// ratio 0x9158 set, the zoom frame 0x9159 moved (clamped inside the sensor
// as a body does), one AF frame with the focus result after 0x9154, a level,
// histogram tables computed from the picture, and the picture: a JPEG from
// the camera's live-view generator or, for RawProduct or when a test asks, a
// raw UYVY picture. The first frames after each start answer "not ready";
// named faults spoil the next frames. 0x9133 and 0x9134 switch movie live
// view (0xD1B0 3) on and off.

#include <QtGlobal>

namespace lqsim {

class SimCamera;

struct SimCanonLiveView
{
    static constexpr int SensorWidth = 6000;
    static constexpr int SensorHeight = 4000;
    static constexpr int FrameWidth = 1000;
    static constexpr int FrameHeight = 800;
    static constexpr int NotReadyFrames = 2;
    static constexpr quint16 NotReady = 0xA102;

    int notReadyLeft = NotReadyFrames;
    quint32 zoom = 1;
    int frameX = 2500;
    int frameY = 1600;
    // 0x9154 seen and not stopped: the AF frame carries a result.
    bool afRunning = false;
    quint32 afResult = 1; // 1 in focus, 2 failed
    bool raw = false;
    int rawWidth = 960;
    int rawHeight = 640;
    int fault = 0;
    int faultFrames = 0;
    int framesServed = 0;
    // The mean of the last picture served, blue, green, red.
    double meanBgr[3] = {0, 0, 0};
};

enum class CanonLvFault {
    None,
    FirstRecordSizeZero, // the frame's first record declares 0 bytes
    RecordPastEnd,       // a record declares more bytes than the frame holds
    RawBeyondBytes,      // a raw picture larger than its record
    ShortHistogram,      // a histogram record of one table
    AfCountBeyondRecord, // an AF count of a million in a one-entry record
    BadJpeg,             // a JPEG start marker, then noise
};

// A body whose live view is raw UYVY.
constexpr quint16 CanonRawLiveViewProduct = 0x32B4;

// Test hooks (each takes the camera's lock).
void canonLiveViewSetRaw(SimCamera& camera, bool raw, int width = 960, int height = 640);
void canonLiveViewSetFault(SimCamera& camera, CanonLvFault fault, int frames);
void canonLiveViewSetAfResult(SimCamera& camera, quint32 flags);
SimCanonLiveView canonLiveViewState(SimCamera& camera);

} // namespace lqsim
