#pragma once

#include "shell/uibuttonbase.h"

#include <QPointer>

class DslrDeviceButtons;

// A model that has a QML view of its own: the view's file name and the
// per-camera button model the view shows.
class UiBase : public UiButtonBase
{
    Q_OBJECT
    Q_PROPERTY(QString uiPath READ uiPath NOTIFY uiPathChanged)
    Q_PROPERTY(DslrDeviceButtons* deviceButtons READ deviceButtons WRITE setDeviceButtons NOTIFY deviceButtonsChanged)

public:
    explicit UiBase(QObject* parent = nullptr, const QString& uiPath = QString());

    QString uiPath() const { return m_uiPath; }
    DslrDeviceButtons* deviceButtons() const;
    // Makes no connection itself: a subclass connects what it needs after
    // setting the new object.
    void setDeviceButtons(DslrDeviceButtons* deviceButtons);

    // Called by the view once, when it is complete.
    Q_INVOKABLE virtual void uiLoaded();

Q_SIGNALS:
    void deviceButtonsChanged();
    void uiPathChanged();

private:
    const QString m_uiPath;
    // Not owned: the window deletes the camera's buttons when the camera goes.
    QPointer<DslrDeviceButtons> m_deviceButtons;
};
