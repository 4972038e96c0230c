#include "device/lvfetchworker.h"

#include "device/dslrdevicebase.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLvWorker, "lq.device.liveview")

LvFetchWorker::LvFetchWorker(DslrDeviceBase* device, std::shared_ptr<LvFetchControl> control)
    : m_device(device)
    , m_control(std::move(control))
{
}

LvFetchWorker::~LvFetchWorker() = default;

void LvFetchWorker::startFetch()
{
    QElapsedTimer pass;
    for (;;) {
        {
            // Checked before every pass: a camera that asked to stop may be
            // on its way out.
            QMutexLocker locker(&m_control->mutex);
            if (m_control->stop)
                break;
        }
        pass.start();
        m_device->processLvFrame();
        QMutexLocker locker(&m_control->mutex);
        if (m_control->stop)
            break;
        const qint64 rest = PassIntervalMs - pass.elapsed();
        // The rest of the 40 ms; a stop request cuts it short.
        if (rest > 0)
            m_control->changed.wait(&m_control->mutex, ulong(rest));
    }
    {
        QMutexLocker locker(&m_control->mutex);
        m_control->running = false;
        m_control->changed.wakeAll();
    }
    deleteLater();
}

void LvFetchWorker::stopAndWait(const std::shared_ptr<LvFetchControl>& control)
{
    if (!control)
        return;
    QMutexLocker locker(&control->mutex);
    control->stop = true;
    control->changed.wakeAll();
    while (control->running) {
        // A pass only decodes and draws; one that takes this long is stuck,
        // but the camera must still not go while it runs.
        if (!control->changed.wait(&control->mutex, 5000) && control->running)
            qCWarning(lcLvWorker) << "still waiting for the live-view worker to finish its frame";
    }
}
