/*
 * Keeps lists of flash and flash group models in step with a Nikon camera. The constructor
 * connects to the camera's reports and then lists what it already has; later reports add or remove
 * single flashes, while the groups stay as first listed. The id map mirrors the flash list, so
 * both must change together. The dialog closes when the link reports the camera gone.
 */
#include "nikonflashdialog.h"

#include "camera/cameradialoglink.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/nikonflashgroupmodel.h"
#include "camera/nikonflashmodel.h"
#include "ptp/nikon/nikonflash.h"
#include "ptp/nikon/nikonflashgroup.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "shell/screenmanager.h"

namespace {

PtpDeviceNikon* nikonOf(DslrDeviceBase* device)
{
    // Null for a camera of another make as well as for no camera, so the dialog then stays empty.
    return qobject_cast<PtpDeviceNikon*>(device);
}

} // namespace

NikonFlashDialog::NikonFlashDialog(QObject* parent)
    : NikonFlashDialog(parent, CameraDialogLink::activeCamera())
{
}

NikonFlashDialog::NikonFlashDialog(QObject* parent, DslrDeviceBase* device)
    : UiDialogBase(parent, QStringLiteral("NikonFlashDialog.qml"))
    , m_link(new CameraDialogLink(this, nikonOf(device)))
{
    setDialogTitle(QStringLiteral("Nikon flash settings"));
    connect(m_link, &CameraDialogLink::cameraGone, this, &NikonFlashDialog::onDeviceClosed);
    PtpDeviceNikon* nikon = nikonOf(device);
    if (!nikon)
        return;
    // The camera emits from its own thread: the calls are queued here, and
    // the connections go with this dialog.
    connect(nikon, &PtpDeviceNikon::nikonFlashAdded, this, &NikonFlashDialog::onFlashAdded);
    connect(nikon, &PtpDeviceNikon::nikonFlashRemoved, this, &NikonFlashDialog::onFlashRemoved);
    // The buttons are set before the loops because each model is handed deviceButtons() when it is
    // made.
    if (ScreenManager* window = screenManager())
        setDeviceButtons(window->getDeviceButtons(nikon->deviceId()));

    // The models are given the window's object, not this dialog, as parent argument; the
    // destructor releases them itself.
    QObject* modelParent = screenManagerObject();
    for (int i = 0; i < nikon->nikonFlashGroupCount(); ++i) {
        if (NikonFlashGroup* group = nikon->nikonFlashGroupAt(i))
            m_flashGroups.append(new NikonFlashGroupModel(modelParent, deviceButtons(), group));
    }
    emit flashGroupsChanged();
    for (int i = 0; i < nikon->nikonFlashCount(); ++i) {
        if (NikonFlash* flash = nikon->nikonFlashAt(i)) {
            auto* model = new NikonFlashModel(modelParent, deviceButtons(), flash);
            m_flashes.append(model);
            // A flash reported while this loop runs may be listed here and have its queued report
            // arrive afterwards. The id entered here lets onFlashAdded() recognise it.
            m_flashById.insert(flash->id(), model);
        }
    }
    emit flashesChanged();
}

NikonFlashDialog::~NikonFlashDialog()
{
    // The view may still hold the models for the rest of this turn.
    for (NikonFlashGroupModel* group : qAsConst(m_flashGroups))
        group->deleteLater();
    for (NikonFlashModel* flash : qAsConst(m_flashes))
        flash->deleteLater();
}

PtpDeviceNikon* NikonFlashDialog::device() const
{
    return nikonOf(m_link->device());
}

void NikonFlashDialog::onFlashAdded(quint32 flashId)
{
    // Looked up again because the report was queued: the camera or the flash may be gone by the
    // time it arrives, and then nothing is added.
    PtpDeviceNikon* nikon = device();
    NikonFlash* flash = nikon ? nikon->nikonFlash(flashId) : nullptr;
    if (!flash)
        return;
    // An id announced twice keeps its one model.
    if (m_flashById.contains(flashId))
        return;
    auto* model = new NikonFlashModel(screenManagerObject(), deviceButtons(), flash);
    m_flashes.append(model);
    m_flashById.insert(flashId, model);
    emit flashesChanged();
}

void NikonFlashDialog::onFlashRemoved(quint32 flashId)
{
    // An unknown id yields null and leaves the list alone. A known model leaves map and list
    // before its deferred deletion, so neither keeps a dangling pointer.
    if (NikonFlashModel* model = m_flashById.take(flashId)) {
        m_flashes.removeAll(model);
        model->deleteLater();
    }
    emit flashesChanged();
}

void NikonFlashDialog::onDeviceClosed(DslrDeviceBase*)
{
    closeDialog();
}

QQmlListProperty<NikonFlashGroupModel> NikonFlashDialog::flashGroups()
{
    return QQmlListProperty<NikonFlashGroupModel>(this, &m_flashGroups);
}

QQmlListProperty<NikonFlashModel> NikonFlashDialog::flashes()
{
    // The view reads the member list itself, not a copy, so changes to it must be followed by
    // flashesChanged().
    return QQmlListProperty<NikonFlashModel>(this, &m_flashes);
}
