#pragma once

#include "shell/uidialogbase.h"

#include <QPointer>

class DslrButtonModel;

// The dialog in which the user picks one entry of a list button: the allowed
// values of a camera property, or the entries of any other list button. The
// view lists the button's entries, marks the selected one and hands the
// chosen index to the button (DslrButtonModel::setDslrPropertyValue).
class PropertyDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(DslrButtonModel* button READ button NOTIFY buttonChanged)

public:
    PropertyDialog(QObject* parent, DslrButtonModel* button);
    ~PropertyDialog() override;

    // Null once the button is gone (its camera's model was deleted).
    DslrButtonModel* button() const;

Q_SIGNALS:
    // Declared for the view's binding; the button is fixed for the dialog's life.
    void buttonChanged();

private:
    QPointer<DslrButtonModel> m_button;
};
