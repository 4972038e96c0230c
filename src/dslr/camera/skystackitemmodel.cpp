/*
 * Presents one row of the sky-stacking sequence for editing: its count, shutter, ISO, bulb time,
 * pause and delay. The values stay in the engine's item; getters read it on each call and setters
 * pass the new value straight on. The item's change signals come back through the slots at the
 * end, which tell the view to read again. Shutter and ISO are picked from list buttons that are
 * filled at construction, and a press opens the dialog for them. The panel model leads to the
 * camera that supplies those lists.
 */
#include "skystackitemmodel.h"

#include "automation/skystackeritem.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/propertydialog.h"
#include "camera/skystackingmodel.h"
#include "device/dslrdevicebase.h"
#include "device/dslrpropertybase.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/uiscreenbase.h" // screenmanager.h needs the complete type
#include "shell/screenmanager.h"

#include <QLocale>

#include <algorithm>

namespace {

// The Nikon shutter property lists its times from short to long the other
// way round from the standard one; the panel shows both the same way.
constexpr quint16 kReversedShutterCode = 0xD102;
// The type under which the camera's button model is asked for its ISO button; this row's own is
// IsoButton.
constexpr int kIsoButtonType = 102;

} // namespace

SkyStackItemModel::SkyStackItemModel(SkyStackingModel* panelModel, SkyStackerItem* item)
    : UiButtonBase(panelModel ? panelModel->screenManagerObject() : nullptr)
    , m_panelModel(panelModel)
    , m_item(item)
{
    // Without an item the row still works: the getters return zero, false or an invalid value, and
    // the setters do nothing. The connections are matched by name at run time, so slot names must
    // stay in step with these strings.
    if (item) {
        connect(item, SIGNAL(countChanged()), this, SLOT(onSkyItemCountChanged()));
        connect(item, SIGNAL(shutterValueChanged()), this, SLOT(onSkyItemShutterChanged()));
        connect(item, SIGNAL(isoValueChanged()), this, SLOT(onSkyItemIsoChanged()));
        connect(item, SIGNAL(bulbTimeChanged()), this, SLOT(onSkyItemBulbChanged()));
        connect(item, SIGNAL(isPauseItemChanged()), this, SLOT(onSkyItemPauseChanged()));
        connect(item, SIGNAL(delayChanged()), this, SLOT(onSkyItemDelayChanged()));
        connect(item, SIGNAL(isBulbCaptureChanged()), this, SLOT(onSkyItemIsBulbChanged()));
    }
    fillShutterList(addTextButton(ShutterButton, QStringLiteral("-")));
    fillIsoList(addTextButton(IsoButton, QStringLiteral("-")));
}

SkyStackItemModel::~SkyStackItemModel() = default;

SkyStackingModel* SkyStackItemModel::panelModel() const
{
    return m_panelModel.data();
}

SkyStackerItem* SkyStackItemModel::item() const
{
    return m_item.data();
}

// Gives the button one entry per shutter time, pairing the camera's display text with the raw
// value so that a pick can be turned back into that value. Without a camera or shutter property
// the button keeps its "-" and gets no entries.
void SkyStackItemModel::fillShutterList(DslrButtonModel* btn)
{
    DslrDeviceButtons* buttons = m_panelModel ? m_panelModel->deviceButtons() : nullptr;
    DslrDeviceBase* device = buttons ? buttons->device() : nullptr;
    DslrPropertyBase* property = device ? device->shutterSpeedProperty() : nullptr;
    if (!property)
        return;
    // A local copy: the reversal changes the order shown here, not the property's own list.
    QVariantList values = property->values();
    if (property->propertyCode() == kReversedShutterCode)
        std::reverse(values.begin(), values.end());
    for (const QVariant& value : qAsConst(values)) {
        double number = 0.0;
        QString text;
        // The call fills in a number as well, but the entry needs only the text.
        device->formatPropertyValue(property, value, number, text);
        btn->addListItem(text, value);
    }
    // Has to follow the loop, because the row's value is looked up among the entries just added.
    btn->setItemIndexByListedValue(shutterValue());
}

void SkyStackItemModel::fillIsoList(DslrButtonModel* btn)
{
    DslrDeviceButtons* buttons = m_panelModel ? m_panelModel->deviceButtons() : nullptr;
    DslrButtonModel* cameraIso = buttons ? buttons->getDslrButton(kIsoButtonType) : nullptr;
    if (!cameraIso)
        return;
    // The entries come from the camera's ISO button, so that button must have been filled before
    // this row is created.
    btn->copyListItems(cameraIso);
    btn->setItemIndexByListedValue(isoValue());
}

void SkyStackItemModel::onButtonPressed(DslrButtonModel* btn)
{
    if (!btn || (btn->buttonType() != ShutterButton && btn->buttonType() != IsoButton))
        return;
    if (ScreenManager* window = screenManager())
        window->openDialog(new PropertyDialog(window, btn));
}

void SkyStackItemModel::onButtonItemIndexChanged(DslrButtonModel* btn, int index)
{
    if (!btn)
        return;
    // The index counts in the button's own order, which is reversed for some cameras, so the value
    // is taken from the button and not from the property. An index outside the list gives an
    // invalid QVariant.
    const QVariant value = btn->valueList().value(index);
    if (btn->buttonType() == ShutterButton)
        setShutterValue(value);
    else if (btn->buttonType() == IsoButton)
        setIsoValue(value);
}

// A negative value counts down. From a count of 1, a step of -1 asks for 0, which the row refuses.
void SkyStackItemModel::incDecCount(int value)
{
    if (SkyStackerItem* row = item())
        row->setCount(row->count() + value);
}

QString SkyStackItemModel::countText() const
{
    SkyStackerItem* row = item();
    return QString::number(row ? row->count() : 0);
}

void SkyStackItemModel::setCountText(const QString& text)
{
    SkyStackerItem* row = item();
    if (!row)
        return;
    bool ok = false;
    // Reads the number as the user's locale writes it, so "1,000" is 1000 where the comma groups
    // digits. Text such as "abc" clears ok.
    const int count = QLocale::system().toInt(text, &ok);
    // The row refuses 0, which is what a text that is no count reads as.
    row->setCount(ok ? count : 0);
}

// An invalid QVariant means that the item is gone.
QVariant SkyStackItemModel::shutterValue() const
{
    SkyStackerItem* row = item();
    return row ? row->shutterValue() : QVariant();
}

void SkyStackItemModel::setShutterValue(const QVariant& value)
{
    if (SkyStackerItem* row = item())
        row->setShutterValue(value);
}

QVariant SkyStackItemModel::isoValue() const
{
    SkyStackerItem* row = item();
    return row ? row->isoValue() : QVariant();
}

void SkyStackItemModel::setIsoValue(const QVariant& value)
{
    if (SkyStackerItem* row = item())
        row->setIsoValue(value);
}

qint64 SkyStackItemModel::bulbTime() const
{
    SkyStackerItem* row = item();
    return row ? row->bulbTime() : 0;
}

void SkyStackItemModel::setBulbTime(qint64 ms)
{
    if (SkyStackerItem* row = item())
        row->setBulbTime(ms);
}

bool SkyStackItemModel::isBulbCapture() const
{
    SkyStackerItem* row = item();
    // The view's isBulbCapture is the item's isBulbShutter(). It has no setter here.
    return row && row->isBulbShutter();
}

bool SkyStackItemModel::isPauseItem() const
{
    SkyStackerItem* row = item();
    return row && row->isPauseItem();
}

void SkyStackItemModel::setIsPauseItem(bool pause)
{
    if (SkyStackerItem* row = item())
        row->setIsPauseItem(pause);
}

qint64 SkyStackItemModel::delay() const
{
    SkyStackerItem* row = item();
    return row ? row->delay() : 0;
}

void SkyStackItemModel::setDelay(qint64 ms)
{
    if (SkyStackerItem* row = item())
        row->setDelay(ms);
}

// The setters emit nothing themselves. The view hears of a change only when the item reports one,
// here and in the slots below, so changes made elsewhere reach it the same way.
void SkyStackItemModel::onSkyItemCountChanged()
{
    emit countTextChanged();
}

void SkyStackItemModel::onSkyItemShutterChanged()
{
    emit shutterValueChanged();
}

void SkyStackItemModel::onSkyItemIsoChanged()
{
    emit isoValueChanged();
}

void SkyStackItemModel::onSkyItemBulbChanged()
{
    emit bulbTimeChanged();
}

void SkyStackItemModel::onSkyItemPauseChanged()
{
    emit isPauseItemChanged();
}

void SkyStackItemModel::onSkyItemDelayChanged()
{
    emit delayChanged();
}

void SkyStackItemModel::onSkyItemIsBulbChanged()
{
    emit isBulbCaptureChanged();
}
