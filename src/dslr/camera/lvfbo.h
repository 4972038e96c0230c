#pragma once

#include <QPointer>
#include <QQuickFramebufferObject>

class DslrDeviceButtons;

// The live-view item. It can be bound to a camera's button model, but live
// view is not built yet: the item shows the background colour and no frame.
class LvFbo : public QQuickFramebufferObject
{
    Q_OBJECT
    Q_PROPERTY(DslrDeviceButtons* deviceButtons READ deviceButtons WRITE setDeviceButtons NOTIFY deviceButtonsChanged)

public:
    explicit LvFbo(QQuickItem* parent = nullptr);

    DslrDeviceButtons* deviceButtons() const;
    void setDeviceButtons(DslrDeviceButtons* deviceButtons);

    Renderer* createRenderer() const override;

Q_SIGNALS:
    void deviceButtonsChanged();

private:
    // Not owned: the window deletes the camera's buttons when the camera goes.
    QPointer<DslrDeviceButtons> m_deviceButtons;
};
