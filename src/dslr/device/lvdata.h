#pragma once
// One live-view frame job: the fetched frame, a snapshot of the camera's
// display modes taken when the job is made, the pending click and key on the
// live-view item, and the times the job took. The job is made per frame on
// the live-view thread, read by the driver's decoder and deleted after
// processing; the frame goes with it.

#include <QObject>

class DslrBuffer;

class LvData : public QObject
{
    Q_OBJECT
public:
    explicit LvData(QObject* parent = nullptr);
    ~LvData() override;

    // The fetched frame; owned by the job and deleted with it.
    DslrBuffer* frame = nullptr;

    // Display modes, copied from the camera's DslrDeviceSettings.
    int lvHistogramMode = 0;
    double lvArDisplayValue = 0.0; // width / height, 0 = no masks
    int lvGridDisplayMode = 0;
    int lvCropingMode = 0;
    int lvFilterMode = 0;
    int lvColorFilterMode = 0;
    int lvFlipMode = 0;
    int lvCenterZoomMode = 0;
    int lvCrossMode = 0;
    bool showLvOsd = false;

    // The pending click on the live-view item and the pending key code.
    double itemWidth = 0.0;
    double itemHeight = 0.0;
    int clickX = 0;
    int clickY = 0;
    bool isClickPending = false;
    int keyCode = 0;

    // Written by the job, in ms.
    qint64 decodeTime = 0;
    qint64 processingTime = 0;
    qint64 totalTime = 0;
};
