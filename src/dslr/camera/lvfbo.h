#pragma once

#include <QPointer>
#include <QQuickFramebufferObject>
#include <QTimer>

#include <atomic>

#include <opencv2/core.hpp>

class DslrDeviceBase;
class DslrDeviceButtons;

// The live-view item. Bound to a camera through that camera's button model,
// it keeps the camera's frame fetch running while the camera's live view
// runs, asks for a repaint every 35 ms while frames come, and hands a tap on
// the picture to the camera as a click position. LvInFboRenderer draws the
// frames on the render thread.
//
// QQuickItem is already a QQmlParserStatus; the item needs no hook of its own
// at the end of its QML construction.
class LvFbo : public QQuickFramebufferObject
{
    Q_OBJECT
    Q_PROPERTY(DslrDeviceButtons* deviceButtons READ deviceButtons WRITE setDeviceButtons NOTIFY deviceButtonsChanged)
    Q_PROPERTY(QString lvDebugStr READ lvDebugStr WRITE setLvDebugStr NOTIFY lvDebugStrChanged)

public:
    static constexpr int RepaintIntervalMs = 35;

    explicit LvFbo(QQuickItem* parent = nullptr);
    ~LvFbo() override;

    DslrDeviceButtons* deviceButtons() const;
    void setDeviceButtons(DslrDeviceButtons* deviceButtons);
    // The bound camera (null when unbound).
    DslrDeviceBase* device() const;
    void setDevice(DslrDeviceBase* device);

    QString lvDebugStr() const { return m_lvDebugStr; }
    void setLvDebugStr(const QString& text);

    bool isRepaintTimerActive() const { return m_lvTimer.isActive(); }
    // The bound camera's latest frame (a shared reference to its pixels),
    // empty when unbound. Called while the GUI thread is blocked for the
    // render thread's synchronisation, or on the GUI thread.
    cv::Mat currentFrame() const;

    Renderer* createRenderer() const override;
    // Whether the item holds its framebuffer (and renderer) now: only while
    // it is shown, as a hidden live view needs no window-sized buffer.
    bool hasFramebuffer() const { return m_hasFramebuffer.load(); }

Q_SIGNALS:
    void deviceButtonsChanged();
    void lvDebugStrChanged();
    void requestUpdate();

public Q_SLOTS:
    void onLiveviewEnabledChanged(bool enabled);
    void onLiveviewFetchEnabledChanged(bool enabled);
    void onLvTimerTimeout();
    void onLvDebugStrChanged(const QString& text);

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private Q_SLOTS:
    void onDeviceGone(DslrDeviceBase* device);
    void onDeviceButtonsDestroyed();

private:
    quintptr fetchUserId() const { return reinterpret_cast<quintptr>(this); }
    void unbindDevice();

    // Neither is owned. The camera lives on its own thread and is deleted
    // there after the device manager reports its removal on this thread; the
    // item lets go of it on that report (or the camera's own close report),
    // so the pointer is never followed once the deletion may have started.
    QPointer<DslrDeviceBase> m_device;
    QPointer<DslrDeviceButtons> m_deviceButtons;
    QTimer m_lvTimer;
    QString m_lvDebugStr;
    // Written on the render thread while the GUI thread waits for it.
    std::atomic<bool> m_hasFramebuffer{false};
};
