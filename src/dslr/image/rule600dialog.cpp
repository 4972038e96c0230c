/*
 * Takes the texts typed into the star-trail view, keeps them as numbers and turns them into three
 * exposure limits in seconds. The setters of sensor width, aperture, focal length and image width
 * run calculate() when their text is accepted; the two heights are only kept, as no formula uses
 * them. calculate() stores the results and emits their signals, and the getters format them as
 * text again. The last settings are restored through the same setters, so saved text passes the
 * same checks as typed text.
 */
#include "image/rule600dialog.h"

#include "image/calculatorsupport.h"
#include "shell/dslrbuttonmodel.h"

#include <QJsonObject>

#include <cmath>

using namespace CalculatorSupport;

namespace {

// A star on the celestial equator moves 15 arc seconds a second; one pixel
// of pitch p at focal length f spans 206265 p / f arc seconds, crossed in
// p / (f / 13750) seconds.
const double StarDrift = 13750;

} // namespace

Rule600Dialog::Rule600Dialog(QObject* parent)
    : CalculatorDialog(parent, {QStringLiteral("Rule600Dialog.qml"), QStringLiteral("Star Trail Calculator"),
                                BT_SENSOR_SIZE, 2.8, 18.0, DslrProfile::Rule600Profile,
                                QStringLiteral("Rule600Last")})
{
}

Rule600Dialog::~Rule600Dialog() = default;

QString Rule600Dialog::sensorWidth() const { return numberText(m_sensorWidth, 2); }
QString Rule600Dialog::sensorHeight() const { return numberText(m_sensorHeight, 2); }
QString Rule600Dialog::aperture() const { return numberText(m_aperture, 1); }
QString Rule600Dialog::focalLength() const { return numberText(m_focalLength, 2); }
QString Rule600Dialog::imageWidth() const { return QString::number(m_imageWidth); }
QString Rule600Dialog::imageHeight() const { return QString::number(m_imageHeight); }
QString Rule600Dialog::rule600Value() const { return numberText(m_rule600Value, 2); }
QString Rule600Dialog::realValue() const { return numberText(m_realValue, 2); }
QString Rule600Dialog::npfValue() const { return numberText(m_npfValue, 2); }

bool Rule600Dialog::takeImageSize(const QString& text, int* value) const
{
    // An image has pixels: a size of 0 or less would make the pixel pitch
    // infinite or negative, so it is no size and is set aside like a text
    // that is no number.
    int size = 0;
    // Parsed into a local first, so a refused text leaves *value as it was. Together with the
    // starting value of 6000 this keeps m_imageWidth above 0, and calculate() divides by it
    // without a check of its own.
    if (!m_loaded || !parseInteger(text, &size) || size <= 0)
        return false;
    *value = size;
    return true;
}

void Rule600Dialog::setSensorWidth(const QString& text)
{
    if (takeInput(text, &m_sensorWidth))
        calculate();
}

void Rule600Dialog::setSensorHeight(const QString& text)
{
    takeInput(text, &m_sensorHeight);
}

void Rule600Dialog::setAperture(const QString& text)
{
    if (takeAperture(text))
        calculate();
}

void Rule600Dialog::setFocalLength(const QString& text)
{
    if (takeInput(text, &m_focalLength))
        calculate();
}

void Rule600Dialog::setImageWidth(const QString& text)
{
    if (takeImageSize(text, &m_imageWidth))
        calculate();
}

void Rule600Dialog::setImageHeight(const QString& text)
{
    takeImageSize(text, &m_imageHeight);
}

DslrButtonModel* Rule600Dialog::sensorSizeBtn() const { return m_sensorSizeBtn; }

void Rule600Dialog::calculate()
{
    const double f = m_focalLength, w = m_sensorWidth, n = m_aperture;
    // Written as a negation so that a NaN is turned away too. The earlier results then stay, and
    // no signal is emitted.
    if (!(f > 0))
        return;
    // The value for a full-frame sensor, which stands when no sensor width is known: 600 / 24 mm
    // gives 25 s.
    m_rule600Value = 600 / f;
    if (w > 0) {
        // 36 / w is the crop factor, so an 18 mm wide sensor halves the 25 s to 12.5 s.
        m_rule600Value = (600 / f) / (36 / w);
        const double pitch = w / double(m_imageWidth);
        // The pitch is in mm, and the factor 1000 makes it micrometres. With w = 36, 6000 pixels,
        // f/2.8 and 24 mm it is 0.006 mm, giving (180 + 98) / 24, about 11.6 s.
        m_npfValue = (pitch * 30 * 1000 + n * 35) / f;
        // The same inputs give 0.006 * 13750 / 24, about 3.4 s.
        m_realValue = pitch / (f / StarDrift);
        Q_EMIT realValueChanged();
        Q_EMIT npfValueChanged();
    }
    Q_EMIT rule600ValueChanged();
}

void Rule600Dialog::onButtonItemIndexChanged(DslrButtonModel* button, int index)
{
    if (!m_loaded || !button || button->buttonType() != BT_SENSOR_SIZE)
        return;
    applySensorPreset(index);
}

void Rule600Dialog::calculateAll()
{
    calculate();
}

void Rule600Dialog::loadLastSettings()
{
    const QJsonObject settings = CalculatorSupport::loadLastSettings(DslrProfile::Rule600Profile);
    // The index goes first, so that the saved sizes written below have the last word.
    if (settings.contains(QLatin1String("sensorIndex")) && m_sensorSizeBtn)
        m_sensorSizeBtn->setItemIndex(settings.value(QStringLiteral("sensorIndex")).toInt(0));
    const struct {
        const char* key;
        void (Rule600Dialog::*write)(const QString&);
        void (Rule600Dialog::*notify)();
    } texts[] = {
        {"sensorWidth", &Rule600Dialog::setSensorWidth, &Rule600Dialog::sensorWidthChanged},
        {"sensorHeight", &Rule600Dialog::setSensorHeight, &Rule600Dialog::sensorHeightChanged},
        {"focalLength", &Rule600Dialog::setFocalLength, &Rule600Dialog::focalLengthChanged},
        {"imageWidth", &Rule600Dialog::setImageWidth, &Rule600Dialog::imageWidthChanged},
        {"imageHeight", &Rule600Dialog::setImageHeight, &Rule600Dialog::imageHeightChanged},
    };
    // A missing key leaves its field alone. The notify signal goes out even when the setter
    // refused the text, so the view reads back the value really held. The image sizes are taken
    // only once m_loaded is set.
    for (const auto& t : texts) {
        const QLatin1String key(t.key);
        if (!settings.contains(key))
            continue;
        (this->*t.write)(settings.value(key).toString());
        Q_EMIT(this->*t.notify)();
    }
}

QJsonObject Rule600Dialog::lastSettings() const
{
    // The keys must match those loadLastSettings() looks up. The aperture is not among them.
    QJsonObject settings;
    settings.insert(QStringLiteral("sensorIndex"), m_sensorSizeBtn ? m_sensorSizeBtn->itemIndex() : 0);
    settings.insert(QStringLiteral("sensorWidth"), sensorWidth());
    settings.insert(QStringLiteral("sensorHeight"), sensorHeight());
    settings.insert(QStringLiteral("focalLength"), focalLength());
    settings.insert(QStringLiteral("imageWidth"), imageWidth());
    settings.insert(QStringLiteral("imageHeight"), imageHeight());
    return settings;
}
