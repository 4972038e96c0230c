/*
 * Shows one camera-owned remote flash to the view and passes its test firing on. The flash's
 * change signals are repeated as this model's own, and the view then reads the values again. Once
 * the flash is deleted the name is empty, canTest is false and testFlash does nothing.
 */
#include "nikonflashmodel.h"

#include "camera/dslrdevicebuttons.h"
#include "ptp/nikon/nikonflash.h"

NikonFlashModel::NikonFlashModel(QObject* parent, DslrDeviceButtons* deviceButtons, NikonFlash* flash)
    : UiButtonBase(parent)
    , m_deviceButtons(deviceButtons)
    , m_flash(flash)
{
    if (!flash)
        return;
    // The flash reports from the camera's thread; the changes are queued here.
    connect(flash, &NikonFlash::canTestChanged, this, &NikonFlashModel::canTestChanged);
    connect(flash, &NikonFlash::nameChanged, this, &NikonFlashModel::flashNameChanged);
    emit canTestChanged();
}

NikonFlashModel::~NikonFlashModel()
{
    if (NikonFlash* flash = m_flash.data())
        disconnect(flash, nullptr, this, nullptr);
}

NikonFlash* NikonFlashModel::flash() const
{
    return m_flash.data();
}

QString NikonFlashModel::flashName(const QString& name, quint32 id)
{
    // Trimming only decides whether the name is blank; a real name keeps its spaces. A name of two
    // spaces with id 2 gives "Flash 2".
    const QString shown = name.trimmed().isEmpty() ? QStringLiteral("Flash") : name;
    return QStringLiteral("%1 %2").arg(shown).arg(id);
}

QString NikonFlashModel::flashName() const
{
    NikonFlash* flash = m_flash.data();
    return flash ? flashName(flash->name(), flash->id()) : QString();
}

bool NikonFlashModel::canTest() const
{
    NikonFlash* flash = m_flash.data();
    return flash && flash->canTest();
}

void NikonFlashModel::testFlash()
{
    if (NikonFlash* flash = m_flash.data())
        flash->testFlash();
}
