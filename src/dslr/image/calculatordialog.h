#pragma once

#include "device/dslrprofile.h"
#include "shell/uidialogbase.h"

#include <QJsonObject>

class CalculatorCamera;
class DslrButtonModel;
class DslrPropertyBase;

// What the two photographers' calculators (depth of field, star trails) do
// alike: the sensor size with its preset button, the aperture and focal
// length that follow the camera active when the view loads, the inputs the
// view writes (ignored until it has loaded), and the settings they keep
// between openings. Each calculator declares its properties and does its
// own sums.
class CalculatorDialog : public UiDialogBase
{
    Q_OBJECT

public:
    void uiLoaded() override;
    void dialogIsClosing() override;

Q_SIGNALS:
    // The inputs both calculators have; their properties are the
    // calculator's own.
    void sensorWidthChanged();
    void sensorHeightChanged();
    void apertureChanged();
    void focalLengthChanged();

public Q_SLOTS:
    // A followed camera property changed: the aperture or the focal length
    // takes the camera's value and announces it.
    void onPropertyChanged(DslrPropertyBase* property);
    void onButtonPressed(DslrButtonModel* button) override;

protected:
    struct Setup
    {
        QString uiPath;
        QString title;
        int sensorButtonType;
        double aperture;
        double focalLength;
        DslrProfile::ProfileType profileType;
        QString profileName; // given to the profile the first time it is kept
    };
    CalculatorDialog(QObject* parent, const Setup& setup);
    ~CalculatorDialog() override;

    // Reads `text` into `value` when the view has loaded and it is a number.
    bool takeInput(const QString& text, double* value) const;
    // Reads `text` into the aperture the same way, but only an f-number
    // above 0: no result is worked out with an aperture of 0, whether typed
    // or stored by an earlier run.
    bool takeAperture(const QString& text);
    // Sets the sensor to preset `index` and announces both sizes; false for
    // an index that is no preset.
    bool applySensorPreset(int index);

    // The calculator's sums over all its inputs.
    virtual void calculateAll() = 0;
    // The stored settings applied, and the ones to store.
    virtual void loadLastSettings() = 0;
    virtual QJsonObject lastSettings() const = 0;

    bool m_loaded = false;
    double m_sensorWidth;
    double m_sensorHeight;
    double m_aperture;
    double m_focalLength;
    DslrButtonModel* m_sensorSizeBtn = nullptr;

private:
    const DslrProfile::ProfileType m_profileType;
    const QString m_profileName;
    CalculatorCamera* m_camera = nullptr;
};
