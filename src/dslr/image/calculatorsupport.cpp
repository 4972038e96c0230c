/*
 * Supplies the calculators with sensor presets, list buttons, number texts and stored settings.
 * Numbers travel as text in the default locale, both to the view and into the settings, so
 * numberText and the parse functions have to stay a matching pair. Settings live in one profile
 * per calculator type, found by type and a fixed serial.
 */
#include "image/calculatorsupport.h"

#include "camera/propertydialog.h"
#include "device/dslrprofilemanager.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"
#include "shell/uibuttonbase.h"
#include "shell/uidialogbase.h"
#include "shell/uiscreenbase.h"

#include <QLocale>
#include <QScopedPointer>

namespace CalculatorSupport {

namespace {

// The serial number under which the calculators keep their one profile.
const QString ProfileSerial = QStringLiteral("0");

// The position is the meaning: FullFramePreset (6) and NikonApsCPreset (4) index this table, and
// the depth of field dialog stores the chosen index. A row inserted in the middle would shift them
// all.
const SensorPreset presets[SensorPresetCount] = {
    {"Nikon 1 series", 13.2, 8.8},
    {"Four Thirds System", 18.0, 13.5},
    {"APS-C", 22.5, 15.0},
    {"APS-C Canon", 22.2, 14.8},
    {"APS-C Nikon/Pentax/Sony", 23.6, 15.7},
    {"APS-H Canon", 28.7, 19.0},
    {"35 mm", 36.0, 24.0},
};

} // namespace

const SensorPreset& sensorPreset(int index)
{
    return presets[index >= 0 && index < SensorPresetCount ? index : 0];
}

DslrButtonModel* addSensorSizeButton(UiButtonBase* owner, int buttonType)
{
    DslrButtonModel* button = owner->addTextButton(buttonType, QStringLiteral("-"), -1);
    button->setDialogTitle(QStringLiteral("Sensor size"));
    for (int i = 0; i < SensorPresetCount; ++i)
        button->addListItem(QString::fromLatin1(presets[i].title), i, QString());
    button->setItemIndex(0);
    return button;
}

DslrButtonModel* addListButton(UiButtonBase* owner, int buttonType, const QString& dialogTitle,
                               const QList<QPair<QString, double>>& entries)
{
    DslrButtonModel* button = owner->addTextButton(buttonType, QStringLiteral("-"), -1);
    button->setDialogTitle(dialogTitle);
    for (const auto& entry : entries)
        button->addListItem(entry.first, entry.second, QString());
    button->setItemIndex(0);
    return button;
}

// Texts are made and read in the application's default locale, which is the
// system's unless the application sets another: the two always agree, so a
// stored text reads back as the number it showed.
QString numberText(double value, int decimals)
{
    // The L asks for the locale's form: 1730 with two decimals is "1,730.00" in US English.
    return QStringLiteral("%L1").arg(value, 0, 'f', decimals);
}

bool parseNumber(const QString& text, double* value)
{
    bool ok = false;
    // Goes through float, so about seven digits survive: "23.6" becomes roughly 23.6000004, which
    // still shows as 23.60.
    const float parsed = QLocale().toFloat(text, &ok);
    // On failure the target stays untouched; callers pass their members directly and rely on
    // keeping the old number.
    if (ok)
        *value = double(parsed);
    return ok;
}

bool parseInteger(const QString& text, int* value)
{
    bool ok = false;
    const int parsed = QLocale().toInt(text, &ok);
    if (ok)
        *value = parsed;
    return ok;
}

void openPicker(UiDialogBase* owner, DslrButtonModel* button)
{
    if (!button)
        return;
    ScreenManager* window = owner->screenManager();
    // The picker belongs to the window when there is one, otherwise to the dialog.
    auto* picker = new PropertyDialog(window ? static_cast<QObject*>(window) : owner, button);
    if (window)
        window->openDialogOn(picker, owner->screen());
}

QJsonObject loadLastSettings(DslrProfile::ProfileType type)
{
    DslrProfile profile;
    // With no profile yet the object is empty, so a caller that tests for keys keeps its defaults.
    if (!DslrProfileManager::instance()->findProfile(type, ProfileSerial, &profile))
        return QJsonObject();
    return profile.loadSettings();
}

void saveLastSettings(DslrProfile::ProfileType type, const QString& name, const QJsonObject& settings)
{
    DslrProfileManager* manager = DslrProfileManager::instance();
    DslrProfile found;
    if (manager->findProfile(type, ProfileSerial, &found)) {
        found.saveSettings(settings);
        return;
    }
    // The scoped pointer deletes the returned profile on leaving, so the settings are saved
    // through it before that.
    QScopedPointer<DslrProfile> made(manager->createProfile(name, type, 0, 0, ProfileSerial, true));
    if (made)
        made->saveSettings(settings);
}

} // namespace CalculatorSupport
