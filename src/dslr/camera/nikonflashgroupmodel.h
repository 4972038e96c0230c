#pragma once

#include "shell/uibuttonbase.h"

#include <QList>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>

class DslrDeviceButtons;
class NikonFlashGroup;

// One group of a Nikon camera's wireless flash system, for the
// wireless-flash dialog: its name, whether it is in use, and a property
// button (types 1 to 8) for each of its settings 0x4001 to 0x4008 that the
// group has. A press on a button opens the value dialog for it.
//
// The group belongs to the camera, which may delete it at any time (it
// leaves the camera's table, the camera closes): it is held through a guard
// and checked on every read.
class NikonFlashGroupModel : public UiButtonBase
{
    Q_OBJECT
    Q_PROPERTY(QString groupName READ groupName NOTIFY groupNameChanged)
    Q_PROPERTY(QQmlListProperty<DslrButtonModel> groupButtons READ groupButtons NOTIFY groupButtonsChanged)
    Q_PROPERTY(bool isValid READ isValid NOTIFY isValidChanged)

public:
    // The parent is the window (the button model's screen manager).
    NikonFlashGroupModel(QObject* parent, DslrDeviceButtons* deviceButtons, NikonFlashGroup* group);
    ~NikonFlashGroupModel() override;

    QString groupName() const;
    bool isValid() const;
    QQmlListProperty<DslrButtonModel> groupButtons();
    const QList<DslrButtonModel*>& groupButtonList() const { return m_groupButtons; }
    NikonFlashGroup* group() const;

public Q_SLOTS:
    void onButtonPressed(DslrButtonModel* btn) override;

Q_SIGNALS:
    void groupNameChanged();
    void groupButtonsChanged();
    void isValidChanged();

private:

    QPointer<DslrDeviceButtons> m_deviceButtons;
    QPointer<NikonFlashGroup> m_group;
    QList<DslrButtonModel*> m_groupButtons;
};
