#pragma once
// The recording FakeCamera on its own "dslr device worker" thread, as the
// application runs a camera: its engines live there, the test's calls come
// from the GUI thread like the panels' do, and `onCamera` runs a step on the
// camera's thread and waits for it.

#include "camerarun.h"
#include "fakecamera.h"
#include "lqtest.h"

#include <QPointer>

#include <functional>

class CameraThreadFixture
{
public:
    ~CameraThreadFixture() { close(); }

    bool open(quint16 vendor = 0x04B0)
    {
        m_camera = new FakeCamera(vendor);
        m_guard = m_camera;
        lqtest::placeOnWorker(m_camera);
        m_camera->initialize();
        return lqtest::waitFor([this] { return m_camera->isInitialized(); }, lqtest::scaled(10000),
                               QStringLiteral("the camera initialised"));
    }
    // Deletes the camera on its thread and waits until it is gone.
    bool close()
    {
        if (!m_guard) {
            m_camera = nullptr;
            return true;
        }
        QMetaObject::invokeMethod(m_guard.data(), "deleteLater");
        const bool gone = lqtest::waitFor([this] { return !m_guard; }, lqtest::scaled(10000),
                                          QStringLiteral("the camera deleted"));
        m_camera = nullptr;
        return gone;
    }
    FakeCamera* camera() const { return m_camera; }
    void onCamera(const std::function<void()>& step) const
    {
        QMetaObject::invokeMethod(m_guard.data(), step, Qt::BlockingQueuedConnection);
    }
    // Waits until no sequence keeps the camera busy.
    bool waitIdle(int timeoutMs = 10000) const
    {
        return lqtest::waitFor([this] { return m_camera->busyStatus() == 0; }, lqtest::scaled(timeoutMs),
                               QStringLiteral("the camera idle"));
    }

private:
    FakeCamera* m_camera = nullptr;
    QPointer<QObject> m_guard;
};
