#pragma once
// The live-view processing loop on the "lv fetch worker" thread: one frame
// of the camera per pass, at most one pass per 40 ms. The worker deletes
// itself when its loop ends, which ends its thread.
//
// The stop flag lives in a control block shared with the camera, so the
// camera can ask the loop to end and wait for it (the camera must not go
// while a pass is still using it) without touching a worker that may already
// be gone.

#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <memory>

class DslrDeviceBase;

struct LvFetchControl
{
    QMutex mutex;
    QWaitCondition changed; // stop requested, or the loop ended
    bool stop = false;
    bool running = true;
};

class LvFetchWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr int PassIntervalMs = 40;

    // The device is not owned; it stays until the loop has ended.
    LvFetchWorker(DslrDeviceBase* device, std::shared_ptr<LvFetchControl> control);
    ~LvFetchWorker() override;

    // Asks the loop to end and waits until it has: it finishes the frame it
    // is processing first.
    static void stopAndWait(const std::shared_ptr<LvFetchControl>& control);

public Q_SLOTS:
    void startFetch();

private:
    DslrDeviceBase* const m_device;
    const std::shared_ptr<LvFetchControl> m_control;
};
