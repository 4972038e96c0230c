#include "shell/dslrbuttonmodel.h"

#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrpropertybase.h"
#include "ptp/ptpcanoncustomfunction.h"
#include "ptp/ptpcanonflashinfo.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptpproperty.h"
#include "shell/dslrlistitem.h"
#include "shell/dslrpropertyresource.h"
#include "shell/dslrresourcemanager.h"

namespace {

constexpr quint16 NikonVendorId = 0x04B0;
constexpr quint16 NikonMovieRecordingSize = 0xD0A0;
constexpr quint16 NikonMovieImageQuality = 0xD0A7;
constexpr quint16 NikonVideoMode = 0xD036;

template <typename T>
bool assign(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

DslrButtonModel::DslrButtonModel(QObject* parent)
    : QObject(parent)
{
}

DslrButtonModel::~DslrButtonModel()
{
    // Entries built for a property have no parent; delete all of them here.
    qDeleteAll(m_displayValues);
    m_displayValues.clear();
}

DslrButtonModel* DslrButtonModel::createIconButton(int buttonType, const QString& icon, QObject* parent)
{
    auto* btn = new DslrButtonModel(parent);
    btn->setButtonType(buttonType);
    btn->setIconPath(icon.startsWith(QLatin1String("qrc"), Qt::CaseInsensitive)
                         ? icon
                         : QStringLiteral("qrc:/images/images/") + icon);
    btn->setIsTextual(false);
    return btn;
}

DslrButtonModel* DslrButtonModel::createTextButton(int buttonType, const QString& title, QObject* parent)
{
    auto* btn = new DslrButtonModel(parent);
    btn->setButtonType(buttonType);
    btn->setTitle(title);
    btn->setIsTextual(true);
    return btn;
}

DslrButtonModel* DslrButtonModel::createPropertyButton(int buttonType, DslrPropertyBase* property,
                                                       QObject* parent, quint16 subPropertyCode)
{
    auto* btn = new DslrButtonModel(parent);
    btn->setButtonType(buttonType);
    btn->bindDslrProperty(property, subPropertyCode);
    return btn;
}

QVariant DslrButtonModel::propertyValue() const
{
    if (DslrPropertyBase* property = m_dslrProperty.data())
        return property->currentValue();
    return QVariant(0);
}

DslrPropertyBase* DslrButtonModel::dslrProperty() const
{
    return m_dslrProperty.data();
}

#define LQ_SETTER(Name, Type, field, signal) \
    void DslrButtonModel::Name(Type value)   \
    {                                        \
        if (assign(field, value))            \
            emit signal();                   \
    }

LQ_SETTER(setTitle, const QString&, m_title, titleChanged)
LQ_SETTER(setIconPath, const QString&, m_iconPath, iconPathChanged)
LQ_SETTER(setDialogTitle, const QString&, m_dialogTitle, dialogTitleChanged)
LQ_SETTER(setIsVisible, bool, m_isVisible, isVisibleChanged)
LQ_SETTER(setIsEnabled, bool, m_isEnabled, isEnabledChanged)
LQ_SETTER(setForceEnabled, bool, m_forceEnabled, forceEnabledChanged)
LQ_SETTER(setIsTextual, bool, m_isTextual, isTextualChanged)
LQ_SETTER(setIsChecked, bool, m_isChecked, isCheckedChanged)
LQ_SETTER(setIsHighlighted, bool, m_isHighlighted, isHighlightedChanged)
LQ_SETTER(setIsPropertyButton, bool, m_isPropertyButton, isPropertyButtonChanged)
LQ_SETTER(setShowHover, bool, m_showHover, showHoverChanged)
LQ_SETTER(setWidth, int, m_width, widthChanged)
LQ_SETTER(setHeight, int, m_height, heightChanged)
LQ_SETTER(setButtonType, int, m_buttonType, buttonTypeChanged)

#undef LQ_SETTER

void DslrButtonModel::setDslrProperty(DslrPropertyBase* property)
{
    if (m_dslrProperty.data() != property) {
        m_dslrProperty = property;
        emit dslrPropertyChanged();
    }
    setIsPropertyButton(property != nullptr);
}

void DslrButtonModel::setItemIndex(int index)
{
    if (index == m_itemIndex || index < 0 || index >= m_displayValues.size())
        return;
    m_itemIndex = index;
    // A property button keeps the text its refresh set; a plain list button
    // shows the chosen entry.
    if (!m_isPropertyButton) {
        if (auto* item = qobject_cast<DslrListItem*>(m_displayValues.at(index))) {
            setTitle(item->title());
            if (!m_isTextual)
                setIconPath(item->icon());
        }
    }
    emit itemIndexChanged(this, m_itemIndex);
}

void DslrButtonModel::setItemIndexByValue(const QVariant& value)
{
    int index = m_values.indexOf(value);
    setItemIndex(index < 0 ? 0 : index);
}

quint16 DslrButtonModel::vendorId() const
{
    DslrPropertyBase* property = m_dslrProperty.data();
    DslrDeviceBase* device = property ? property->device() : nullptr;
    DslrCommunicatorBase* communicator = device ? device->communicator() : nullptr;
    return communicator ? communicator->vendorId() : 0;
}

quint16 DslrButtonModel::productId() const
{
    DslrPropertyBase* property = m_dslrProperty.data();
    DslrDeviceBase* device = property ? property->device() : nullptr;
    DslrCommunicatorBase* communicator = device ? device->communicator() : nullptr;
    return communicator ? communicator->productId() : 0;
}

void DslrButtonModel::bindDslrProperty(DslrPropertyBase* property, quint16 subPropertyCode)
{
    if (m_subPropertyCode != subPropertyCode) {
        m_subPropertyCode = subPropertyCode;
        emit subPropertyCodeChanged();
    }
    setDslrProperty(property);
    if (!property)
        return;

    DslrPropertyResource* record = nullptr;
    if (DslrResourceManager* resources = DslrResourceManager::instance())
        record = resources->propertyResource(vendorId(), property->propertyCode());
    if (record && m_subPropertyCode != 0) {
        if (DslrPropertyResource* sub = record->subProperty(m_subPropertyCode))
            record = sub;
    }
    m_resource = record;
    if (record)
        setDialogTitle(record->propertyTitle());

    // By name with the automatic type: the property lives on the camera's
    // thread, so the refresh runs queued on ours.
    connect(property, SIGNAL(propertyChanged(DslrPropertyBase*)), this,
            SLOT(onPropertyChanged(DslrPropertyBase*)));

    refreshProperty();
    emit propertyChanged(this);
    emit propertyDisplayValuesChanged();
    emit propertyValueChanged();
}

void DslrButtonModel::refreshProperty()
{
    DslrPropertyBase* property = m_dslrProperty.data();
    if (!property)
        return;
    setIsEnabled(property->isWritable());

    m_valueOffset = 0;
    if (vendorId() == NikonVendorId && property->propertyCode() == NikonMovieRecordingSize)
        updateValueOffset();

    updateValueText();
    buildDisplayValues();
    setItemIndex(currentItemIndex());
}

void DslrButtonModel::followProperty(DslrPropertyBase* other)
{
    disconnect(other, nullptr, this, nullptr);
    connect(other, SIGNAL(propertyChanged(DslrPropertyBase*)), this,
            SLOT(onPropertyChanged(DslrPropertyBase*)));
}

void DslrButtonModel::updateValueOffset()
{
    // The movie recording size means another frame size and rate depending
    // on image quality and video mode, so the button follows those as well
    // and shifts its lookups by them.
    m_valueOffset = 0;
    DslrPropertyBase* property = m_dslrProperty.data();
    auto* device = qobject_cast<PtpDeviceBase*>(property ? property->device() : nullptr);
    if (!device)
        return;
    if (PtpProperty* quality = device->ptpProperty(NikonMovieImageQuality)) {
        followProperty(quality);
        m_valueOffset = quality->currentValue().toUInt() << 7;
    }
    if (PtpProperty* mode = device->ptpProperty(NikonVideoMode)) {
        followProperty(mode);
        m_valueOffset += mode->currentValue().toUInt() << 8;
    }
}

void DslrButtonModel::updateValueText()
{
    // Plain value text until the vendor-specific texts exist.
    DslrPropertyBase* property = m_dslrProperty.data();
    if (!property || m_subPropertyCode != 0)
        return;
    setIsTextual(true);
    setTitle(property->currentValue().toString());
}

void DslrButtonModel::buildValueList()
{
    m_values.clear();
    DslrPropertyBase* property = m_dslrProperty.data();
    if (!property)
        return;
    switch (property->formFlag()) {
    case DslrPropertyBase::FormRange: {
        // 64-bit so that a range ending at the top of int cannot wrap round;
        // bounded so that a huge range cannot flood the GUI thread.
        const qint64 step = property->stepValue().toInt();
        if (step <= 0)
            break;
        const qint64 maximum = property->maxValue().toInt();
        for (qint64 v = property->minValue().toInt(); v <= maximum && m_values.size() < MaxRangeValues;
             v += step) {
            const QVariant value = QVariant(int(v));
            if (!property->isValueSkipped(value))
                m_values.append(value);
        }
        break;
    }
    case DslrPropertyBase::FormEnumeration: {
        const QVariantList allowed = property->values();
        for (const QVariant& value : allowed) {
            if (!property->isValueSkipped(value))
                m_values.append(value);
        }
        break;
    }
    default:
        if (m_resource) {
            const QVector<quint32> items = m_resource->itemValues();
            for (quint32 item : items) {
                const QVariant value(item);
                if (!property->isValueSkipped(value))
                    m_values.append(value);
            }
        }
        break;
    }
}

void DslrButtonModel::buildDisplayValues()
{
    clearDisplayItems();
    if (!m_dslrProperty)
        return;
    if (m_subPropertyCode != 0) {
        m_values.clear();
        return;
    }
    buildValueList();
    for (const QVariant& value : qAsConst(m_values))
        m_displayValues.append(new DslrListItem(value.toString(), QString(), nullptr));
}

int DslrButtonModel::currentItemIndex() const
{
    DslrPropertyBase* property = m_dslrProperty.data();
    if (!m_isPropertyButton || !property || m_subPropertyCode != 0)
        return -1;
    return m_values.indexOf(property->currentValue());
}

void DslrButtonModel::addListItem(const QString& title, const QVariant& value, const QString& icon)
{
    m_displayValues.append(new DslrListItem(title, icon, this));
    m_values.append(value);
}

void DslrButtonModel::copyListItems(DslrButtonModel* other)
{
    clearListItems();
    if (!other || other == this || other->m_values.size() != other->m_displayValues.size())
        return;
    for (int i = 0; i < other->m_values.size(); ++i) {
        auto* item = qobject_cast<DslrListItem*>(other->m_displayValues.at(i));
        addListItem(item ? item->title() : QString(), other->m_values.at(i),
                    item ? item->icon() : QString());
    }
}

void DslrButtonModel::clearDisplayItems()
{
    const QList<QObject*> items = m_displayValues;
    m_displayValues.clear();
    qDeleteAll(items);
}

void DslrButtonModel::clearListItems()
{
    clearDisplayItems();
    m_values.clear();
}

QVariant DslrButtonModel::propertyValueAt(int index) const
{
    if (!m_values.isEmpty())
        return index >= 0 && index < m_values.size() ? m_values.at(index) : QVariant();
    DslrPropertyBase* property = m_dslrProperty.data();
    if (property) {
        switch (property->formFlag()) {
        case DslrPropertyBase::FormRange:
            return QVariant(int(qint64(index) * property->stepValue().toInt() + property->minValue().toInt()));
        case DslrPropertyBase::FormEnumeration: {
            const QVariantList allowed = property->values();
            return index >= 0 && index < allowed.size() ? allowed.at(index) : QVariant();
        }
        default:
            break;
        }
    }
    if (m_resource)
        return m_resource->itemValueAt(index);
    return QVariant(0);
}

void DslrButtonModel::performButtonPress(QObject*) { emit buttonPressed(this); }
void DslrButtonModel::performButtonPress() { emit buttonPressed(this); }
void DslrButtonModel::performButtonLongPress(QObject*) { emit buttonLongPressed(this); }
void DslrButtonModel::performButtonLongPress() { emit buttonLongPressed(this); }
void DslrButtonModel::performButtonRepeatPress(QObject*) { emit buttonRepeatPressed(this); }
void DslrButtonModel::performButtonRepeatPress() { emit buttonRepeatPressed(this); }

void DslrButtonModel::setDslrPropertyValue(int index)
{
    DslrPropertyBase* property = m_dslrProperty.data();
    if (!property) {
        setItemIndex(index);
        return;
    }
    if (index == m_itemIndex)
        return;
    DslrDeviceBase* device = property->device();
    if (!device)
        return;
    const QVariant value = propertyValueAt(index);
    // An index outside every list has no value; sending an empty variant
    // would ask the camera for nonsense.
    if (!value.isValid())
        return;
    // The selection moves only when the camera reports the changed property.
    device->setDslrPropertyValue(property, value, m_subPropertyCode);
}

void DslrButtonModel::onPropertyChanged(DslrPropertyBase*)
{
    refreshProperty();
    emit propertyChanged(this);
    emit propertyDisplayValuesChanged();
    emit propertyValueChanged();
}

void DslrButtonModel::onCanonFlashChanged(PtpCanonFlashInfo* fInfo)
{
    if (!fInfo)
        return;
    const int value = fInfo->settingValue(m_subPropertyCode).toInt();
    setTitle(m_resource ? m_resource->itemTitle(quint32(value), 0, 0) : QString());
    setIsVisible(fInfo->isSettingEnabled(m_subPropertyCode));
}

void DslrButtonModel::onCanonCustFuncChanged(PtpCanonCustomFunction* custFunc, int paramIndex)
{
    if (!custFunc)
        return;
    const quint32 value = custFunc->value(paramIndex);
    setTitle(m_resource ? m_resource->itemTitle(value, 0, 0) : QString());
    setIsVisible(true);
}

#include "moc_dslrbuttonmodel.cpp"
