#pragma once

#include "shell/uidialogbase.h"

#include <QList>
#include <QQmlListProperty>

class CameraDialogLink;
class DslrButtonModel;
class DslrDeviceBase;

// The white-balance fine tune of a Nikon camera, opened from the camera
// screen's "WB Tune" button: one property button per fine-tune property the
// camera has (auto, incandescent, fluorescent, direct sunlight, flash,
// cloudy, shade, colour temperature and the presets 1 to 6). The view offers
// a 13 x 13 grid per button, green-magenta by row and blue-amber by column
// with (6, 6) neutral, and writes the chosen position through
// nikonSetWbTuneValue in the value coding of the camera's product.
class NikonWbTuneDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<DslrButtonModel> buttons READ buttons NOTIFY buttonsChanged)

public:
    static constexpr int GridSize = 13;

    // The parent is the window; the camera is the active one.
    explicit NikonWbTuneDialog(QObject* parent);
    // The same for a camera chosen by the caller (null: none).
    NikonWbTuneDialog(QObject* parent, DslrDeviceBase* device);
    ~NikonWbTuneDialog() override;

    QQmlListProperty<DslrButtonModel> buttons();
    const QList<DslrButtonModel*>& buttonModels() const { return m_buttons; }
    // Null when the dialog has no camera or the camera went.
    DslrDeviceBase* device() const;

    // The USB product id of the dialog's camera; 0 without one.
    Q_INVOKABLE ushort productId() const;
    // Writes `value` to the button's property on the dialog's camera (queued
    // to the camera's thread); nothing without a button bound to a property
    // or without a camera.
    Q_INVOKABLE void nikonSetWbTuneValue(DslrButtonModel* btn, int value);

    // The grid position (row 0-12 green to magenta, column 0-12 blue to
    // amber) as a property value of this dialog's camera, and back.
    Q_INVOKABLE int tuneValue(int row, int col) const;
    Q_INVOKABLE int tuneRow(int value) const;
    Q_INVOKABLE int tuneColumn(int value) const;

    // Products whose cameras code a position as row x 100 + col x 2; the
    // others take the plain position row x 13 + col.
    static bool usesHundredsCoding(quint16 productId);
    static int tuneValue(quint16 productId, int row, int col);
    // The position of a value; false for a value outside the grid.
    static bool tunePosition(quint16 productId, int value, int* row, int* col);

Q_SIGNALS:
    // Declared for the view's binding; the list is built once.
    void buttonsChanged();

private:

    CameraDialogLink* const m_link;
    QList<DslrButtonModel*> m_buttons;
};
