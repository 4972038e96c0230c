#pragma once

#include "shell/uidialogbase.h"

#include <QPointer>

class DslrButtonModel;

// The dialog in which the user picks one entry of a list button: the allowed
// values of a camera property, or the entries of any other list button. The
// view lists the button's entries, marks the selected one, follows the
// button's selection while it is open and hands the chosen index to the
// button (DslrButtonModel::setDslrPropertyValue), then closes.
class PropertyDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(DslrButtonModel* button READ button NOTIFY buttonChanged)

public:
    // The button is not owned: its model may delete it while the dialog is
    // open (the camera went, a panel rebuilt its rows); the dialog then
    // closes instead of reading it.
    PropertyDialog(QObject* parent, DslrButtonModel* button);
    ~PropertyDialog() override;

    // Null once the button is gone.
    DslrButtonModel* button() const;

Q_SIGNALS:
    // The button is fixed for the dialog's life; the signal is emitted only
    // when it was deleted, so that the view's bindings let go of it.
    void buttonChanged();

private Q_SLOTS:
    void onButtonDestroyed();

private:
    QPointer<DslrButtonModel> m_button;
};
