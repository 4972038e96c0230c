/*
 * Carries a calculator dialog from loading to closing around the sums its subclass supplies.
 * Loading applies the stored settings, then the camera's values, then runs calculateAll; closing
 * stores the settings and lets the camera go. In between, text inputs pass through takeInput or
 * takeAperture.
 */
#include "image/calculatordialog.h"

#include "image/calculatorcamera.h"
#include "image/calculatorsupport.h"
#include "shell/dslrbuttonmodel.h"

using namespace CalculatorSupport;

CalculatorDialog::CalculatorDialog(QObject* parent, const Setup& setup)
    : UiDialogBase(parent, setup.uiPath)
    , m_sensorWidth(sensorPreset(0).width)
    , m_sensorHeight(sensorPreset(0).height)
    , m_aperture(setup.aperture)
    , m_focalLength(setup.focalLength)
    , m_profileType(setup.profileType)
    , m_profileName(setup.profileName)
    , m_camera(new CalculatorCamera(this))
{
    setDialogTitle(setup.title);
    m_sensorSizeBtn = addSensorSizeButton(this, setup.sensorButtonType);
}

CalculatorDialog::~CalculatorDialog() = default;

bool CalculatorDialog::takeInput(const QString& text, double* value) const
{
    return m_loaded && parseNumber(text, value);
}

bool CalculatorDialog::takeAperture(const QString& text)
{
    double value = 0;
    // Written as a negation so that NaN is refused as well; m_aperture then keeps its value.
    if (!takeInput(text, &value) || !(value > 0))
        return false;
    m_aperture = value;
    return true;
}

bool CalculatorDialog::applySensorPreset(int index)
{
    // Checked here because sensorPreset answers a bad index with preset 0 instead of failing.
    if (index < 0 || index >= SensorPresetCount)
        return false;
    m_sensorWidth = sensorPreset(index).width;
    m_sensorHeight = sensorPreset(index).height;
    Q_EMIT sensorWidthChanged();
    Q_EMIT sensorHeightChanged();
    return true;
}

void CalculatorDialog::onButtonPressed(DslrButtonModel* button)
{
    openPicker(this, button);
}

void CalculatorDialog::onPropertyChanged(DslrPropertyBase* property)
{
    const CalculatorCamera::Reading reading = m_camera->read(property);
    if (reading.kind == CalculatorCamera::Reading::Aperture) {
        m_aperture = reading.value;
        Q_EMIT apertureChanged();
    } else if (reading.kind == CalculatorCamera::Reading::FocalLength) {
        m_focalLength = reading.value;
        Q_EMIT focalLengthChanged();
    }
}

void CalculatorDialog::uiLoaded()
{
    UiDialogBase::uiLoaded();
    // Has to precede loadLastSettings, whose stored texts go through takeInput and would be
    // ignored otherwise.
    m_loaded = true;
    loadLastSettings();
    // Bound after the stored settings, so the camera's aperture and focal length replace the
    // stored ones before the sums run.
    m_camera->bindActiveCamera(this, m_sensorSizeBtn);
    calculateAll();
}

void CalculatorDialog::dialogIsClosing()
{
    saveLastSettings(m_profileType, m_profileName, lastSettings());
    m_camera->release();
    UiDialogBase::dialogIsClosing();
}
