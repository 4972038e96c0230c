#include "lvfbo.h"

#include "camera/dslrdevicebuttons.h"
#include "camera/lvinfborenderer.h"
#include "core/singleton.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"

#include <QMouseEvent>

LvFbo::LvFbo(QQuickItem* parent)
    : QQuickFramebufferObject(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    m_lvTimer.setTimerType(Qt::PreciseTimer);
    m_lvTimer.setInterval(RepaintIntervalMs);
    connect(&m_lvTimer, &QTimer::timeout, this, &LvFbo::onLvTimerTimeout);
    connect(this, &LvFbo::requestUpdate, this, &QQuickItem::update);
    // The manager reports a removed camera on this thread before it deletes
    // the camera: the last moment the pointer may be followed.
    if (DslrDeviceManager* manager = SingletonHolder<DslrDeviceManager>::peek())
        connect(manager, SIGNAL(dslrDeviceRemoved(DslrDeviceBase*)), this, SLOT(onDeviceGone(DslrDeviceBase*)));
}

LvFbo::~LvFbo()
{
    unbindDevice();
}

DslrDeviceButtons* LvFbo::deviceButtons() const
{
    return m_deviceButtons.data();
}

void LvFbo::setDeviceButtons(DslrDeviceButtons* deviceButtons)
{
    if (m_deviceButtons.data() == deviceButtons) {
        // The buttons went away under the item: let go of their camera too.
        if (!deviceButtons && m_device)
            unbindDevice();
        return;
    }
    if (m_deviceButtons)
        disconnect(m_deviceButtons.data(), &QObject::destroyed, this, &LvFbo::onDeviceButtonsDestroyed);
    unbindDevice();
    m_deviceButtons = deviceButtons;
    if (deviceButtons) {
        connect(deviceButtons, &QObject::destroyed, this, &LvFbo::onDeviceButtonsDestroyed);
        setDevice(deviceButtons->device());
    }
    emit deviceButtonsChanged();
}

void LvFbo::onDeviceButtonsDestroyed()
{
    // The pointer is already cleared; the value the views see changed.
    unbindDevice();
    emit deviceButtonsChanged();
}

DslrDeviceBase* LvFbo::device() const
{
    return m_device.data();
}

void LvFbo::setDevice(DslrDeviceBase* device)
{
    if (m_device.data() == device)
        return;
    unbindDevice();
    m_device = device;
    if (!device)
        return;
    connect(device, SIGNAL(isLiveviewStartedChanged(bool)), this, SLOT(onLiveviewEnabledChanged(bool)));
    connect(device, SIGNAL(isLiveviewFetchEnabledChanged(bool)), this, SLOT(onLiveviewFetchEnabledChanged(bool)));
    connect(device, SIGNAL(lvDebugInfoChanged(QString)), this, SLOT(onLvDebugStrChanged(QString)));
    connect(device, SIGNAL(deviceClosed(DslrDeviceBase*)), this, SLOT(onDeviceGone(DslrDeviceBase*)));
    if (device->isLiveviewStarted())
        device->setLiveviewFetchUser(fetchUserId(), true);
    // Another view may have started the fetch already: its report came and
    // went before this item was bound, and frames must show here too.
    if (device->isLiveviewFetchEnabled())
        m_lvTimer.start();
    update();
}

void LvFbo::unbindDevice()
{
    m_lvTimer.stop();
    DslrDeviceBase* device = m_device.data();
    m_device.clear();
    if (!device)
        return;
    disconnect(device, nullptr, this, nullptr);
    device->setLiveviewFetchUser(fetchUserId(), false);
    update();
}

void LvFbo::onDeviceGone(DslrDeviceBase* device)
{
    // Reports come queued from the camera's thread: compare pointers only.
    if (device && device == m_device.data())
        unbindDevice();
}

void LvFbo::setLvDebugStr(const QString& text)
{
    if (m_lvDebugStr == text)
        return;
    m_lvDebugStr = text;
    emit lvDebugStrChanged();
}

cv::Mat LvFbo::currentFrame() const
{
    DslrDeviceBase* device = m_device.data();
    return device ? device->lvFrame() : cv::Mat();
}

void LvFbo::onLiveviewEnabledChanged(bool enabled)
{
    if (DslrDeviceBase* device = m_device.data())
        device->setLiveviewFetchUser(fetchUserId(), enabled);
}

void LvFbo::onLiveviewFetchEnabledChanged(bool enabled)
{
    if (enabled && m_device)
        m_lvTimer.start();
    else
        m_lvTimer.stop();
    // The last frame goes (or the first comes) with this report.
    update();
}

void LvFbo::onLvTimerTimeout()
{
    // Only a repaint request: the window's own loop delivers everything else,
    // and a nested event loop here could run a deletion of this item.
    if (m_device)
        emit requestUpdate();
}

void LvFbo::onLvDebugStrChanged(const QString& text)
{
    setLvDebugStr(text);
}

void LvFbo::mousePressEvent(QMouseEvent*)
{
    // Accepted, so the release comes here too.
}

void LvFbo::mouseMoveEvent(QMouseEvent*)
{
}

void LvFbo::mouseReleaseEvent(QMouseEvent* event)
{
    DslrDeviceBase* device = m_device.data();
    if (!device)
        return;
    const QPointF pos = event->localPos();
    device->setLvMouseClick(width(), height(), int(pos.x()), int(pos.y()));
}

QSGNode* LvFbo::updatePaintNode(QSGNode* node, UpdatePaintNodeData* data)
{
    // The camera screen keeps its live-view item while live view is off,
    // hidden but at the size of the picture area: a window-sized framebuffer
    // and its renderer would sit in memory for nothing. They are made when
    // the item shows and dropped when it hides.
    if (!isVisible()) {
        if (node) {
            // The base class keeps its own pointer to the node it made and
            // would hand that back out next time; this only forgets it.
            QQuickFramebufferObject::releaseResources();
            delete node;
        }
        m_hasFramebuffer = false;
        return nullptr;
    }
    QSGNode* shown = QQuickFramebufferObject::updatePaintNode(node, data);
    m_hasFramebuffer = shown != nullptr;
    return shown;
}

void LvFbo::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickFramebufferObject::itemChange(change, value);
    // Showing or hiding does not touch the content by itself.
    if (change == ItemVisibleHasChanged)
        update();
}

QQuickFramebufferObject::Renderer* LvFbo::createRenderer() const
{
    return new LvInFboRenderer();
}
