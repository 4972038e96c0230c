#pragma once

#include "device/dslrprofile.h"

#include <QJsonObject>
#include <QString>

class DslrButtonModel;
class UiButtonBase;
class UiDialogBase;

// What the two photographers' calculators (depth of field, star trails)
// share: the sensor-size presets and their button, the number texts, the
// picker of a list button and the settings they keep between openings.
namespace CalculatorSupport {

struct SensorPreset
{
    const char* title;
    double width; // mm
    double height; // mm
};

// In the order of the sensor-size button's entries.
constexpr int SensorPresetCount = 7;
const SensorPreset& sensorPreset(int index);
// The button index of the full-frame ("35 mm") and the Nikon APS-C presets.
constexpr int FullFramePreset = 6;
constexpr int NikonApsCPreset = 4;

// A text button of `owner` titled "Sensor size" in its list, one entry per
// preset (value: the index), with the first one selected.
DslrButtonModel* addSensorSizeButton(UiButtonBase* owner, int buttonType);
// A text button with a list of (title, value) entries, the first selected.
DslrButtonModel* addListButton(UiButtonBase* owner, int buttonType, const QString& dialogTitle,
                               const QList<QPair<QString, double>>& entries);

// A number as the calculators show it: the locale's digits and separators,
// fixed-point with `decimals` decimals.
QString numberText(double value, int decimals);
// The text read back in the same locale; false when it is no number.
bool parseNumber(const QString& text, double* value);
bool parseInteger(const QString& text, int* value);

// Opens the list of a calculator's button in which the user picks an entry.
void openPicker(UiDialogBase* owner, DslrButtonModel* button);

// The settings the calculator of `type` kept at its last closing; empty
// when there are none.
QJsonObject loadLastSettings(DslrProfile::ProfileType type);
// Keeps the settings for the next opening, in the profile that
// loadLastSettings reads (made with `name` the first time).
void saveLastSettings(DslrProfile::ProfileType type, const QString& name, const QJsonObject& settings);

} // namespace CalculatorSupport
