/*
 * Shows one camera-owned flash group to the view and opens a value dialog for a pressed setting.
 * The buttons are built once, in the constructor, from the properties the group has at that
 * moment. Name and validity are read from the group on demand, so they turn empty and false when
 * it is deleted.
 */
#include "nikonflashgroupmodel.h"

#include "camera/dslrdevicebuttons.h"
#include "camera/propertydialog.h"
#include "ptp/nikon/nikonflashgroup.h"
#include "ptp/ptpproperty.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

NikonFlashGroupModel::NikonFlashGroupModel(QObject* parent, DslrDeviceButtons* deviceButtons,
                                           NikonFlashGroup* group)
    : UiButtonBase(parent)
    , m_deviceButtons(deviceButtons)
    , m_group(group)
{
    if (!group)
        return;
    // The group reports from the camera's thread; the change is queued here.
    connect(group, &NikonFlashGroup::isValidChanged, this, &NikonFlashGroupModel::isValidChanged);
    for (int type = 1; type <= 8; ++type) {
        // Type 1 asks for 0x4001 and type 8 for 0x4008. A null result is left out, so a button's
        // list position can differ from its type.
        const quint16 code = quint16(0x4000 + type);
        if (DslrButtonModel* btn = addPropertyButton(type, group->property(code)))
            m_groupButtons.append(btn);
    }
}

NikonFlashGroupModel::~NikonFlashGroupModel()
{
    if (NikonFlashGroup* group = m_group.data())
        disconnect(group, nullptr, this, nullptr);
}

NikonFlashGroup* NikonFlashGroupModel::group() const
{
    return m_group.data();
}

QString NikonFlashGroupModel::groupName() const
{
    NikonFlashGroup* group = m_group.data();
    return group ? group->groupName() : QString();
}

bool NikonFlashGroupModel::isValid() const
{
    NikonFlashGroup* group = m_group.data();
    return group && group->isValid();
}

QQmlListProperty<DslrButtonModel> NikonFlashGroupModel::groupButtons()
{
    return QQmlListProperty<DslrButtonModel>(this, &m_groupButtons);
}

// The membership test compares pointers only, so a button of another model is turned away without
// being read.
void NikonFlashGroupModel::onButtonPressed(DslrButtonModel* btn)
{
    // A group the camera already dropped has no settings left to choose.
    if (!btn || !m_group || !m_groupButtons.contains(btn))
        return;
    if (ScreenManager* window = screenManager())
        window->openDialog(new PropertyDialog(window, btn));
}
