#include "propertydialog.h"

#include "shell/dslrbuttonmodel.h"

PropertyDialog::PropertyDialog(QObject* parent, DslrButtonModel* button)
    : UiDialogBase(parent, QStringLiteral("PropertyDialog.qml"))
    , m_button(button)
{
    if (!button)
        return;
    setDialogTitle(button->dialogTitle());
    connect(button, &QObject::destroyed, this, &PropertyDialog::onButtonDestroyed);
}

PropertyDialog::~PropertyDialog() = default;

DslrButtonModel* PropertyDialog::button() const
{
    return m_button.data();
}

void PropertyDialog::onButtonDestroyed()
{
    // The guard is already clear here: the view reads null from now on.
    emit buttonChanged();
    closeDialog();
}
