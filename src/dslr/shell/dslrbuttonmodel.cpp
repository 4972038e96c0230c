/*
 * Keeps a button's text, icon, state and choice list in step with a camera property, or holds a
 * plain list when none is bound. bindDslrProperty stores the property, finds its text record and
 * connects its change signal; after that each change runs refreshProperty, which sets the text,
 * rebuilds the values and entries and moves the selection. A choice travels the other way:
 * setDslrPropertyValue turns an index into a value and sends it to the device, and the selection
 * follows when the change is reported. Canon's packed properties add a second source: the object
 * inside the value.
 */
#include "shell/dslrbuttonmodel.h"

#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrpropertybase.h"
#include "ptp/ptpcanoncustomfunc.h"
#include "ptp/ptpcanoncustomfunction.h"
#include "ptp/ptpcanonflashinfo.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptpproperty.h"
#include "shell/dslrlistitem.h"
#include "core/dslrpropertyresource.h"
#include "core/dslrresourcemanager.h"

#include <climits>

namespace {

constexpr quint16 NikonVendorId = 0x04B0;
// The lookups for the recording size also depend on the two properties below; updateValueOffset
// combines them.
constexpr quint16 NikonMovieRecordingSize = 0xD0A0;
constexpr quint16 NikonMovieImageQuality = 0xD0A7;
constexpr quint16 NikonVideoMode = 0xD036;

// Stores the value and tells whether it differed. The setters emit only on true, so setting the
// same value again wakes no binding and two properties bound to each other come to rest.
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

// Entries made by addListItem are also children of this button. Deleting them here takes them off
// the child list, so the QObject destructor does not delete them a second time.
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
    // A full qrc path in any letter case is kept; a bare name is looked up among the program's
    // images, so "play.png" becomes "qrc:/images/images/play.png".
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

// The binding runs the first refresh before the button is returned, so the caller finds text and
// entries in place but cannot catch the signals of that first refresh.
DslrButtonModel* DslrButtonModel::createPropertyButton(int buttonType, DslrPropertyBase* property,
                                                       QObject* parent, quint16 subPropertyCode)
{
    auto* btn = new DslrButtonModel(parent);
    btn->setButtonType(buttonType);
    btn->bindDslrProperty(property, subPropertyCode);
    return btn;
}

// Without a property the answer is a valid 0, not an invalid variant.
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

void DslrButtonModel::setTitle(const QString& title)
{
    if (assign(m_title, title))
        emit titleChanged();
}

void DslrButtonModel::setIconPath(const QString& iconPath)
{
    if (assign(m_iconPath, iconPath))
        emit iconPathChanged();
}

void DslrButtonModel::setDialogTitle(const QString& dialogTitle)
{
    if (assign(m_dialogTitle, dialogTitle))
        emit dialogTitleChanged();
}

void DslrButtonModel::setIsVisible(bool isVisible)
{
    if (assign(m_isVisible, isVisible))
        emit isVisibleChanged();
}

void DslrButtonModel::setIsEnabled(bool isEnabled)
{
    if (assign(m_isEnabled, isEnabled))
        emit isEnabledChanged();
}

void DslrButtonModel::setForceEnabled(bool forceEnabled)
{
    if (assign(m_forceEnabled, forceEnabled))
        emit forceEnabledChanged();
}

void DslrButtonModel::setIsTextual(bool isTextual)
{
    if (assign(m_isTextual, isTextual))
        emit isTextualChanged();
}

void DslrButtonModel::setIsChecked(bool isChecked)
{
    if (assign(m_isChecked, isChecked))
        emit isCheckedChanged();
}

void DslrButtonModel::setIsHighlighted(bool isHighlighted)
{
    if (assign(m_isHighlighted, isHighlighted))
        emit isHighlightedChanged();
}

void DslrButtonModel::setIsPropertyButton(bool isPropertyButton)
{
    if (assign(m_isPropertyButton, isPropertyButton))
        emit isPropertyButtonChanged();
}

void DslrButtonModel::setShowHover(bool showHover)
{
    if (assign(m_showHover, showHover))
        emit showHoverChanged();
}

void DslrButtonModel::setWidth(int width)
{
    if (assign(m_width, width))
        emit widthChanged();
}

void DslrButtonModel::setHeight(int height)
{
    if (assign(m_height, height))
        emit heightChanged();
}

void DslrButtonModel::setButtonType(int buttonType)
{
    if (assign(m_buttonType, buttonType))
        emit buttonTypeChanged();
}

// Stores the pointer and sets the property-button flag, nothing more: the text record, the change
// signal and the first refresh are the work of bindDslrProperty.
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
    // The range is that of the entries, not of the values, so the entries have to be built before
    // a selection can be made. The index already selected is ignored and emits nothing.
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

// A value that is not listed selects the first entry: with 100, 200 and 400 in the list, 300 gives
// index 0. Use setItemIndexByListedValue where an unknown value must leave the selection as it is.
void DslrButtonModel::setItemIndexByValue(const QVariant& value)
{
    int index = m_values.indexOf(value);
    setItemIndex(index < 0 ? 0 : index);
}

void DslrButtonModel::setItemIndexByListedValue(const QVariant& value)
{
    const int index = m_values.indexOf(value);
    if (index >= 0)
        setItemIndex(index);
}

// Walks from the property to its device to the transport. Any of them may be missing, so callers
// have to expect null.
DslrCommunicatorBase* DslrButtonModel::communicator() const
{
    DslrPropertyBase* property = m_dslrProperty.data();
    DslrDeviceBase* device = property ? property->device() : nullptr;
    return device ? device->communicator() : nullptr;
}

quint16 DslrButtonModel::vendorId() const
{
    DslrCommunicatorBase* transport = communicator();
    return transport ? transport->vendorId() : 0;
}

// Built afresh for each use from the transport's ids, the text record and the value offset. The
// last two have to be up to date before this is called; without a transport the three ids are 0.
DslrPropertyValueText DslrButtonModel::valueText() const
{
    DslrCommunicatorBase* transport = communicator();
    return DslrPropertyValueText(transport ? transport->communicatorType() : 0,
                                 transport ? transport->vendorId() : 0,
                                 transport ? transport->productId() : 0, m_resource, m_valueOffset);
}

// Gathers what the text lookups need from the property in one place, so that they work on values
// and not on the property itself. Without a property the snapshot keeps its defaults.
DslrPropertyValueText::Property DslrButtonModel::propertySnapshot() const
{
    DslrPropertyValueText::Property snapshot;
    if (DslrPropertyBase* property = m_dslrProperty.data()) {
        snapshot.code = property->propertyCode();
        snapshot.current = property->currentValue();
        snapshot.step = property->stepValue();
        snapshot.allowed = property->values();
        snapshot.writable = property->isWritable();
    }
    return snapshot;
}

void DslrButtonModel::bindDslrProperty(DslrPropertyBase* property, quint16 subPropertyCode)
{
    if (m_subPropertyCode != subPropertyCode) {
        m_subPropertyCode = subPropertyCode;
        emit subPropertyCodeChanged();
    }
    // Has to come before the refresh: it also raises the property-button flag, without which
    // currentItemIndex answers -1 and setItemIndex would overwrite the title.
    setDslrProperty(property);
    if (!property)
        return;

    DslrPropertyResource* record = nullptr;
    if (DslrResourceManager* resources = DslrResourceManager::instance())
        record = resources->propertyResource(vendorId(), property->propertyCode());
    // A sub-property has its own titles and values inside the record of the packed property. If no
    // such sub-record is found, the outer record stays in use.
    if (record && m_subPropertyCode != 0) {
        if (DslrPropertyResource* sub = record->subProperty(m_subPropertyCode))
            record = sub;
    }
    // Assigned even when null, so that the texts of a property bound earlier are not used for this
    // one. The refresh below reads it.
    m_resource = record;
    if (record)
        setDialogTitle(record->propertyTitle());

    // By name with the automatic type: the property lives on the camera's
    // thread, so the refresh runs queued on ours.
    // Bound once; binding the same property again must not refresh twice
    // per change.
    connect(property, SIGNAL(propertyChanged(DslrPropertyBase*)), this,
            SLOT(onPropertyChanged(DslrPropertyBase*)), Qt::UniqueConnection);

    // The refresh comes first, so whoever hears the signals below already reads the new text,
    // entries and selection.
    refreshProperty();
    emit propertyChanged(this);
    emit propertyDisplayValuesChanged();
    emit propertyValueChanged();
}

// The order matters. The enabled state is set first because the value text may override it; the
// offset has to be known before any text is looked up; the text decides between words and
// pictograms, which the entries depend on; and the index can only be found in the finished list.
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
    // -1 (the camera's value is not in the list) leaves the selection alone.
    setItemIndex(currentItemIndex());
}

// Called on each refresh for the same properties. Dropping the old connection first keeps it at
// one, so a change of the other property runs the slot once.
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
    // The companion properties can only be asked of a PTP device; for another kind of device the
    // offset stays 0.
    auto* device = qobject_cast<PtpDeviceBase*>(property ? property->device() : nullptr);
    if (!device)
        return;
    if (PtpProperty* quality = device->ptpProperty(NikonMovieImageQuality)) {
        followProperty(quality);
        // The quality counts in steps of 128 and the mode in steps of 256: with both at 1 the
        // offset is 128 + 256 = 384. A property the device lacks adds nothing.
        m_valueOffset = DslrPropertyValueText::asUInt(quality->currentValue()) << 7;
    }
    if (PtpProperty* mode = device->ptpProperty(NikonVideoMode)) {
        followProperty(mode);
        m_valueOffset += DslrPropertyValueText::asUInt(mode->currentValue()) << 8;
    }
}

void DslrButtonModel::updateValueText()
{
    if (!m_dslrProperty)
        return;
    const DslrPropertyValueText::Text text = valueText().valueText(propertySnapshot());
    applyValueText(text);
    // Done after the general text is applied, so that the title of the single setting replaces
    // that of the packed property.
    if (text.bindsCanonSubProperty)
        bindCanonSubProperty();
}

// Each field is optional, and one that is not set leaves the button as it is. An enabled state
// given here replaces the one refreshProperty took from the property's writability.
void DslrButtonModel::applyValueText(const DslrPropertyValueText::Text& text)
{
    // The pictogram decision comes first: the icon lookups of the entries
    // depend on it.
    if (text.isTextual)
        setIsTextual(*text.isTextual);
    if (text.title)
        setTitle(*text.title);
    if (text.iconPath)
        setIconPath(*text.iconPath);
    if (text.isChecked)
        setIsChecked(*text.isChecked);
    if (text.isEnabled)
        setIsEnabled(*text.isEnabled);
}

void DslrButtonModel::followCanonSource(QObject* source, const char* signal, const char* slot)
{
    // The packed property refreshes on every camera event; a connection made
    // on each refresh would run the slot once per refresh ever made.
    if (m_canonSource.data() == source)
        return;
    // Only one source is followed at a time. The remembered pointer is also what the Canon slots
    // compare with, so a queued signal from the former source is dropped there.
    if (QObject* previous = m_canonSource.data())
        disconnect(previous, nullptr, this, nullptr);
    m_canonSource = source;
    connect(source, signal, this, slot, Qt::UniqueConnection);
}

// The current value of these two properties carries a pointer to an object that holds many
// settings; the sub-property code picks the one this button shows. A value without such an object
// leaves the button unchanged.
void DslrButtonModel::bindCanonSubProperty()
{
    DslrPropertyBase* property = m_dslrProperty.data();
    if (!property)
        return;
    const QVariant current = property->currentValue();
    switch (property->propertyCode()) {
    case DslrPropertyValueText::CanonCustomFunctions:
        if (auto* functions = current.value<PtpCanonCustomFunc*>()) {
            setIsTextual(true);
            if (PtpCanonCustomFunction* function = functions->customFunction(m_subPropertyCode)) {
                followCanonSource(function, SIGNAL(propertyValueChanged(PtpCanonCustomFunction*,int)),
                                  SLOT(onCanonCustFuncChanged(PtpCanonCustomFunction*,int)));
                // The signal reports only later changes, so the slot is called directly for the
                // present value. The source has to be set first, since the slot turns away an
                // object the button does not follow.
                onCanonCustFuncChanged(function, 0);
            }
        }
        break;
    case DslrPropertyValueText::CanonFlashSettings:
        if (auto* flash = current.value<PtpCanonFlashInfo*>()) {
            followCanonSource(flash, SIGNAL(flashPropertiesChanged(PtpCanonFlashInfo*)),
                              SLOT(onCanonFlashChanged(PtpCanonFlashInfo*)));
            setIsTextual(true);
            onCanonFlashChanged(flash);
        }
        break;
    default:
        break;
    }
}

// Fills m_values from the property's range, its enumeration or, for another form, the text record.
// Values the property wants skipped are left out in all three cases.
void DslrButtonModel::buildValueList()
{
    m_values.clear();
    DslrPropertyBase* property = m_dslrProperty.data();
    if (!property)
        return;
    const quint8 form = property->formFlag();
    switch (form) {
    case DslrPropertyBase::FormRange: {
        // Read once and walked in 64 bits: a range that ends at the top of
        // int cannot wrap round, a step that is not positive lists nothing,
        // and a huge range stops at the caps instead of flooding the GUI
        // thread.
        const qint64 step = DslrPropertyValueText::asInt(property->stepValue());
        // Also keeps the loop below from standing still on a step of 0.
        if (step <= 0)
            break;
        const qint64 maximum = DslrPropertyValueText::asInt(property->maxValue());
        qint64 v = DslrPropertyValueText::asInt(property->minValue());
        // A range from 0 to 10 in steps of 3 gives 0, 3, 6 and 9. The step cap counts skipped
        // values too, so a range in which nearly everything is skipped still ends; the value cap
        // counts only those kept.
        for (int steps = 0; v <= maximum && steps < MaxRangeSteps && m_values.size() < MaxRangeValues;
             ++steps, v += step) {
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

    // A camera that offers more values than the vocabulary knows lists what
    // the vocabulary can name.
    if (form == DslrPropertyBase::FormEnumeration && m_resource) {
        const int known = m_resource->itemCount();
        // With 12 values offered and 8 known, the list becomes the 8 of the vocabulary; with 8
        // offered and 12 known, the camera's own list stands. A record without items changes
        // nothing.
        if (known > 0 && known < m_values.size()) {
            m_values.clear();
            const QVector<quint32> items = m_resource->itemValues();
            for (quint32 item : items)
                m_values.append(QVariant(item));
        }
    }
}

// Lists the choices of one setting inside a packed property. Each value gets exactly one entry,
// with an empty title when there is no text record, so values and entries share their indexes.
void DslrButtonModel::buildSubPropertyValues()
{
    m_values.clear();
    DslrPropertyBase* property = m_dslrProperty.data();
    if (!property)
        return;
    const QVariant current = property->currentValue();
    switch (property->propertyCode()) {
    case DslrPropertyValueText::CanonCustomFunctions:
        // The choices depend on the function code alone; the object is only checked to be there.
        // The flash object below is asked for its choices itself.
        if (current.value<PtpCanonCustomFunc*>())
            PtpCanonCustomFunc::customFunctionValues(m_subPropertyCode, m_values);
        break;
    case DslrPropertyValueText::CanonFlashSettings:
        if (auto* flash = current.value<PtpCanonFlashInfo*>())
            flash->settingValues(m_subPropertyCode, m_values);
        break;
    default:
        break;
    }
    for (const QVariant& value : qAsConst(m_values)) {
        const QString title = m_resource ? m_resource->itemTitle(DslrPropertyValueText::asUInt(value), 0, 0)
                                         : QString();
        m_displayValues.append(new DslrListItem(title, QString(), nullptr));
    }
}

void DslrButtonModel::buildDisplayValues()
{
    // Removes the entries only; the two builders below clear m_values themselves.
    clearDisplayItems();
    if (!m_dslrProperty)
        return;
    if (m_subPropertyCode != 0) {
        buildSubPropertyValues();
        return;
    }
    buildValueList();
    const DslrPropertyValueText text = valueText();
    // Taken once before the loop, so that all entries are worded from the same reading of the
    // property.
    const DslrPropertyValueText::Property snapshot = propertySnapshot();
    for (int i = 0; i < m_values.size(); ++i) {
        const std::optional<DslrPropertyValueText::Entry> entry =
            text.entry(snapshot, m_values.at(i), i, m_isTextual);
        if (entry)
            m_displayValues.append(new DslrListItem(entry->title, entry->icon, nullptr));
    }
}

// Finds the camera's value in m_values, which therefore has to be rebuilt first. The answer is -1
// for a plain list button, a missing property or a value that is not listed.
int DslrButtonModel::currentItemIndex() const
{
    DslrPropertyBase* property = m_dslrProperty.data();
    if (!m_isPropertyButton || !property)
        return -1;
    if (m_subPropertyCode != 0)
        return currentSubItemIndex();
    return m_values.indexOf(property->currentValue());
}

int DslrButtonModel::currentSubItemIndex() const
{
    DslrPropertyBase* property = m_dslrProperty.data();
    if (!property || m_values.isEmpty())
        return -1;
    // The current value is the packed object itself and would not be found among the choices, so
    // the single setting is read out of it and looked up instead.
    const QVariant current = property->currentValue();
    switch (property->propertyCode()) {
    case DslrPropertyValueText::CanonCustomFunctions:
        if (auto* functions = current.value<PtpCanonCustomFunc*>()) {
            if (PtpCanonCustomFunction* function = functions->customFunction(m_subPropertyCode))
                return m_values.indexOf(QVariant(quint32(function->value(0))));
        }
        return -1;
    case DslrPropertyValueText::CanonFlashSettings:
        if (auto* flash = current.value<PtpCanonFlashInfo*>())
            return m_values.indexOf(QVariant(flash->settingState(m_subPropertyCode).value));
        return -1;
    default:
        return -1;
    }
}

// Entry and value are appended together, so one index serves both lists. The entry is a child of
// this button, unlike those built for a property.
void DslrButtonModel::addListItem(const QString& title, const QVariant& value, const QString& icon)
{
    m_displayValues.append(new DslrListItem(title, icon, this));
    m_values.append(value);
}

void DslrButtonModel::copyListItems(DslrButtonModel* other)
{
    // The old list goes first, so a source refused below leaves this button with an empty list.
    clearListItems();
    // The loop pairs values and entries by index, which only works when there are as many of one
    // as of the other.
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
    // The list is emptied before the objects are deleted, so code that runs during their
    // destruction finds no dead pointers in it.
    m_displayValues.clear();
    qDeleteAll(items);
}

void DslrButtonModel::clearListItems()
{
    clearDisplayItems();
    m_values.clear();
}

// Looks in the built list first, then in the property's own form, and last in the text record. The
// later places matter only while m_values is empty.
QVariant DslrButtonModel::propertyValueAt(int index) const
{
    // An index before the first entry has no value; an invalid answer makes
    // setDslrPropertyValue send nothing.
    if (index < 0)
        return QVariant();
    // A list that has values is final: an index past its end is invalid and does not fall through
    // to the other sources.
    if (!m_values.isEmpty())
        return index < m_values.size() ? m_values.at(index) : QVariant();
    DslrPropertyBase* property = m_dslrProperty.data();
    if (property) {
        switch (property->formFlag()) {
        case DslrPropertyBase::FormRange: {
            // The entry is worked out without a list: with a minimum of 100 and a step of 50,
            // index 3 is 3 * 50 + 100 = 250. In 64 bits a result too large for int is noticed
            // below instead of wrapping round.
            const qint64 value = qint64(index) * DslrPropertyValueText::asInt(property->stepValue())
                                 + DslrPropertyValueText::asInt(property->minValue());
            // Past the end of int the camera could not hold the value anyway.
            if (value < INT_MIN || value > INT_MAX)
                return QVariant();
            return QVariant(int(value));
        }
        case DslrPropertyBase::FormEnumeration: {
            const QVariantList allowed = property->values();
            return index < allowed.size() ? allowed.at(index) : QVariant();
        }
        default:
            break;
        }
    }
    if (m_resource)
        return index < m_resource->itemCount() ? m_resource->itemValueAt(index) : QVariant();
    return QVariant(0);
}

// The presses change nothing in the button; they only pass it on to whoever listens. The forms
// that take an object ignore it and emit the same signal as those without.
void DslrButtonModel::performButtonPress(QObject*) { emit buttonPressed(this); }
void DslrButtonModel::performButtonPress() { emit buttonPressed(this); }
void DslrButtonModel::performButtonLongPress(QObject*) { emit buttonLongPressed(this); }
void DslrButtonModel::performButtonLongPress() { emit buttonLongPressed(this); }
void DslrButtonModel::performButtonRepeatPress(QObject*) { emit buttonRepeatPressed(this); }
void DslrButtonModel::performButtonRepeatPress() { emit buttonRepeatPressed(this); }

// Without a property this is a plain list and the choice takes effect at once. With one, the
// choice is only a request to the device.
void DslrButtonModel::setDslrPropertyValue(int index)
{
    DslrPropertyBase* property = m_dslrProperty.data();
    if (!property) {
        setItemIndex(index);
        return;
    }
    // Choosing the entry that is already selected sends nothing to the camera.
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

// The argument is ignored because the signal may come from a property the button merely follows,
// such as the movie quality. It is the bound property that is read again in either case.
void DslrButtonModel::onPropertyChanged(DslrPropertyBase*)
{
    refreshProperty();
    emit propertyChanged(this);
    emit propertyDisplayValuesChanged();
    emit propertyValueChanged();
}

void DslrButtonModel::onCanonFlashChanged(PtpCanonFlashInfo* fInfo)
{
    // The signal arrives queued and carries a bare pointer: by the time it
    // runs here the camera may have closed and deleted the object. Only the
    // object this button follows, while it still exists, is read.
    if (!fInfo || fInfo != m_canonSource.data())
        return;
    // One copy of the setting: the camera thread may rewrite the flash
    // object while we read it.
    const PtpCanonFlashInfo::SettingState setting = fInfo->settingState(m_subPropertyCode);
    // Without a text record the title is emptied, so that no text of an earlier value stays
    // behind.
    setTitle(m_resource ? m_resource->itemTitle(quint32(setting.value), 0, 0) : QString());
    // A setting that does not apply in the flash's present mode is hidden.
    setIsVisible(setting.enabled);
}

// Runs both for the function's own signal and as a direct call from bindCanonSubProperty, which
// passes parameter 0. The title is looked up from the value of the parameter named in the call.
void DslrButtonModel::onCanonCustFuncChanged(PtpCanonCustomFunction* custFunc, int paramIndex)
{
    // As for the flash: a queued change may outlive the function object.
    if (!custFunc || custFunc != m_canonSource.data())
        return;
    const quint32 value = quint32(custFunc->value(paramIndex));
    setTitle(m_resource ? m_resource->itemTitle(value, 0, 0) : QString());
    setIsVisible(true);
}

#include "moc_dslrbuttonmodel.cpp"
