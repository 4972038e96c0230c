#pragma once

#include "shell/uidialogbase.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QQmlListProperty>

class CameraDialogLink;
class DslrDeviceBase;
class NikonFlashGroupModel;
class NikonFlashModel;
class PtpDeviceNikon;

// The wireless flashes and flash groups of a Nikon camera, opened from the
// camera screen's flash button: a model per flash group and per remote
// flash of the active camera when it is a Nikon one (both lists stay empty
// for any other camera). Flashes the camera announces (0xC120) are added,
// those it drops (0xC121) are taken out; the dialog closes when its camera
// closes or is removed.
class NikonFlashDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<NikonFlashGroupModel> flashGroups READ flashGroups NOTIFY flashGroupsChanged)
    Q_PROPERTY(QQmlListProperty<NikonFlashModel> flashes READ flashes NOTIFY flashesChanged)

public:
    // The parent is the window; the camera is the active one.
    explicit NikonFlashDialog(QObject* parent);
    // The same for a camera chosen by the caller (null or not a Nikon: none).
    NikonFlashDialog(QObject* parent, DslrDeviceBase* device);
    ~NikonFlashDialog() override;

    QQmlListProperty<NikonFlashGroupModel> flashGroups();
    QQmlListProperty<NikonFlashModel> flashes();
    const QList<NikonFlashGroupModel*>& flashGroupList() const { return m_flashGroups; }
    const QList<NikonFlashModel*>& flashList() const { return m_flashes; }
    NikonFlashModel* flashModel(quint32 id) const { return m_flashById.value(id, nullptr); }
    // Null when the dialog has no Nikon camera or the camera went.
    PtpDeviceNikon* device() const;

public Q_SLOTS:
    void onFlashAdded(quint32 flashId);
    void onFlashRemoved(quint32 flashId);
    void onDeviceClosed(DslrDeviceBase* device);

Q_SIGNALS:
    void flashGroupsChanged();
    void flashesChanged();

private:

    CameraDialogLink* const m_link;
    QList<NikonFlashGroupModel*> m_flashGroups;
    QList<NikonFlashModel*> m_flashes;
    QHash<quint32, NikonFlashModel*> m_flashById;
};
