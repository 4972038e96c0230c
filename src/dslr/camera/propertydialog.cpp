#include "propertydialog.h"

#include "shell/dslrbuttonmodel.h"

PropertyDialog::PropertyDialog(QObject* parent, DslrButtonModel* button)
    : UiDialogBase(parent, QStringLiteral("PropertyDialog.qml"))
    , m_button(button)
{
    if (button)
        setDialogTitle(button->dialogTitle());
}

PropertyDialog::~PropertyDialog() = default;

DslrButtonModel* PropertyDialog::button() const
{
    return m_button.data();
}
