/*
 * Works out depth of field from sensor size, formula divisor, aperture, focal length and subject
 * distance. Changes run down one chain: calculateCoc derives the permitted blur circle and ends in
 * calculateDof, which fills the limits and announces them; inputs that do not touch the circle
 * enter at calculateDof. The sums are in millimetres, while the distance is typed and the limits
 * are kept in the chosen unit. The text getters format the results, or put words in their place
 * when m_noDepth or m_farInfinite is set.
 */
#include "image/dofcalculatordialog.h"

#include "image/calculatorsupport.h"
#include "shell/dslrbuttonmodel.h"

#include <QJsonObject>

#include <cmath>

using namespace CalculatorSupport;

DofCalculatorDialog::DofCalculatorDialog(QObject* parent)
    : CalculatorDialog(parent, {QStringLiteral("DofCalculatorDialog.qml"), QStringLiteral("DOF Calculator"),
                                BT_SENSOR_SIZE, 8.0, 35.0, DslrProfile::DOFProfile, QStringLiteral("DofLast")})
{
    // Each entry's value is the number the sensor diagonal is divided by; picking one copies it
    // into m_cocFormulaValue, which the user can also type over.
    m_cocFormulaBtn = addListButton(this, BT_COC_FORMULA, QStringLiteral("DOF Calculation formula"),
                                    {{QStringLiteral("Modern formula"), 1500.0},
                                     {QStringLiteral("Zeiss formula"), 1730.0}});
    // Each value is the unit's length in millimetres, the factor unitScale returns. The settings
    // store the entry's index, so the order matters to them.
    m_distanceUnitBtn = addListButton(this, BT_DISTANCE_UNIT, QStringLiteral("Distance unit"),
                                      {{QStringLiteral("mm"), 1.0},
                                       {QStringLiteral("cm"), 10.0},
                                       {QStringLiteral("m"), 1000.0},
                                       {QStringLiteral("in"), 25.4},
                                       {QStringLiteral("ft"), 304.8},
                                       {QStringLiteral("yd"), 914.4}});
}

DofCalculatorDialog::~DofCalculatorDialog() = default;

QString DofCalculatorDialog::sensorWidth() const { return numberText(m_sensorWidth, 2); }
QString DofCalculatorDialog::sensorHeight() const { return numberText(m_sensorHeight, 2); }
QString DofCalculatorDialog::cocFormulaValue() const { return numberText(m_cocFormulaValue, 2); }
QString DofCalculatorDialog::cocValue() const { return numberText(m_cocValue, 4) + QStringLiteral(" mm"); }
QString DofCalculatorDialog::aperture() const { return numberText(m_aperture, 1); }
QString DofCalculatorDialog::focalLength() const { return numberText(m_focalLength, 2); }
QString DofCalculatorDialog::distance() const { return numberText(m_distance, 2); }
// Shown even when m_noDepth is set, since this result does not depend on the distance.
QString DofCalculatorDialog::hyperFocal() const { return withUnit(m_hyperFocal); }
QString DofCalculatorDialog::hyperFocalNear() const
{
    if (m_noDepth)
        return noDepthText();
    return withUnit(m_hyperFocalNear);
}

QString DofCalculatorDialog::hyperFocalFar() const
{
    if (m_noDepth)
        return noDepthText();
    // Past the hyperfocal distance the far denominator turns negative and so does the limit, which
    // means that everything behind the subject is sharp.
    if (m_farInfinite || m_hyperFocalFar < 0)
        return QStringLiteral("Infinity");
    return withUnit(m_hyperFocalFar);
}

QString DofCalculatorDialog::focusTotal() const
{
    if (m_noDepth)
        return QStringLiteral("None: distance within focal length");
    // A negative far limit makes this difference negative too, so the test below covers that case
    // along with the exact one flagged by m_farInfinite.
    const double total = m_hyperFocalFar - m_hyperFocalNear;
    if (m_farInfinite || total <= 0)
        return QStringLiteral("Infinite");
    return withUnit(total);
}

QString DofCalculatorDialog::noDepthText()
{
    return QStringLiteral("None");
}

QString DofCalculatorDialog::withUnit(double value) const
{
    return QStringLiteral("%1 %2").arg(numberText(value, 4), m_distanceUnitBtn ? m_distanceUnitBtn->title() : QString());
}

void DofCalculatorDialog::setSensorWidth(const QString& text)
{
    // A text that is refused leaves both the stored size and the results as they were.
    if (takeInput(text, &m_sensorWidth))
        calculateCoc();
}

void DofCalculatorDialog::setSensorHeight(const QString& text)
{
    if (takeInput(text, &m_sensorHeight))
        calculateCoc();
}

void DofCalculatorDialog::setCocFormulaValue(const QString& text)
{
    if (takeInput(text, &m_cocFormulaValue))
        calculateCoc();
}

void DofCalculatorDialog::setAperture(const QString& text)
{
    if (takeAperture(text))
        calculateDof();
}

void DofCalculatorDialog::setFocalLength(const QString& text)
{
    if (takeInput(text, &m_focalLength))
        calculateDof();
}

void DofCalculatorDialog::setDistance(const QString& text)
{
    if (takeInput(text, &m_distance))
        calculateDof();
}

DslrButtonModel* DofCalculatorDialog::sensoreSizeBtn() const { return m_sensorSizeBtn; }
DslrButtonModel* DofCalculatorDialog::cocFormulaBtn() const { return m_cocFormulaBtn; }
DslrButtonModel* DofCalculatorDialog::distanceUnitBtn() const { return m_distanceUnitBtn; }

double DofCalculatorDialog::unitScale() const
{
    // Without the button the distance counts as millimetres.
    if (!m_distanceUnitBtn)
        return 1;
    return double(m_distanceUnitBtn->propertyValueAt(m_distanceUnitBtn->itemIndex()).toFloat());
}

void DofCalculatorDialog::calculateCoc()
{
    if (m_cocFormulaValue > 0) {
        const double diagonal = std::sqrt(m_sensorWidth * m_sensorWidth + m_sensorHeight * m_sensorHeight);
        // Rounds to thousandths of a millimetre: a 36 x 24 sensor has a diagonal of 43.267, and
        // divided by 1500 that is 0.02884, kept as 0.029.
        m_cocValue = std::floor(diagonal / m_cocFormulaValue * 1000 + 0.5) / 1000;
    } else {
        // A divisor of 0 or less gives a circle of 0, which calculateDof takes as a case of its
        // own.
        m_cocValue = 0;
    }
    Q_EMIT cocValueChanged();
    calculateDof();
}

void DofCalculatorDialog::calculateDof()
{
    const double k = unitScale();
    const double n = m_aperture, c = m_cocValue, f = m_focalLength;
    // With f = 35, n = 8 and c = 0.029 this is 1225 / 0.232 + 35, about 5315 mm. A zero aperture
    // or circle would divide by zero, so h falls back to f.
    const double h = (n != 0 && c != 0) ? f * f / (c * n) + f : f;
    const double s = m_distance * k;
    const double nearDenominator = h + (s - f);
    // For h = 5315 and a subject at 3000 mm the near limit is 5315 * 3000 / 8280, about 1926 mm,
    // and the far limit 5315 * 3000 / 2350, about 6785 mm. At 6000 mm the far denominator is 5315
    // - 5965 = -650, the case shown as infinity.
    const double nearLimit = nearDenominator == 0 ? 0 : h * s / nearDenominator;
    const double farDenominator = h - (s - f);
    const double farLimit = farDenominator == 0 ? 0 : h * s / farDenominator;
    // At s = H + f the far limit is at infinity, not at 0.
    m_farInfinite = farDenominator == 0;
    // A subject at or inside the focal length cannot be focused on: the
    // formulas would give a near limit at or beyond the far one.
    m_noDepth = !(s > f);
    // Back from millimetres to the chosen unit, the one withUnit appends.
    m_hyperFocal = h / k;
    m_hyperFocalNear = nearLimit / k;
    m_hyperFocalFar = farLimit / k;
    // Announced only after all results and both flags are set: a directly connected listener reads
    // the getters during the signal, and focusTotal combines several of these fields.
    Q_EMIT hyperFocalNearChanged();
    Q_EMIT hyperFocalFarChanged();
    Q_EMIT hyperFocalChanged();
    Q_EMIT focusTotalChanged();
}

void DofCalculatorDialog::onButtonItemIndexChanged(DslrButtonModel* button, int index)
{
    // Index changes before loading, such as the first selection made while the buttons are built,
    // must not start the sums.
    if (!m_loaded || !button)
        return;
    switch (button->buttonType()) {
    case BT_SENSOR_SIZE:
        if (applySensorPreset(index))
            calculateCoc();
        break;
    case BT_COC_FORMULA:
        m_cocFormulaValue = double(button->propertyValueAt(index).toFloat());
        Q_EMIT cocFormulaValueChanged();
        calculateCoc();
        break;
    case BT_DISTANCE_UNIT:
        // The typed number stays and only its meaning changes: 3 goes from 3000 mm in metres to
        // 914.4 mm in feet, so the limits have to be worked out again.
        calculateDof();
        break;
    default:
        break;
    }
}

void DofCalculatorDialog::calculateAll()
{
    // Covers everything, because calculateCoc ends by calling calculateDof.
    calculateCoc();
}

void DofCalculatorDialog::loadLastSettings()
{
    const QJsonObject settings = CalculatorSupport::loadLastSettings(DslrProfile::DOFProfile);
    const auto text = [&settings](const char* key) { return settings.value(QLatin1String(key)).toString(); };
    const auto has = [&settings](const char* key) { return settings.contains(QLatin1String(key)); };
    // The index goes first so that the stored width and height, which may have been typed by hand,
    // have the last word over the preset's sizes. The formula index and its divisor below follow
    // the same order.
    if (has("sensorIndex") && m_sensorSizeBtn)
        m_sensorSizeBtn->setItemIndex(settings.value(QStringLiteral("sensorIndex")).toInt(0));
    if (has("sensorWidth")) {
        setSensorWidth(text("sensorWidth"));
        // The setters do not announce their own input, so it is done here; if the text was
        // refused, the view reads back the value still in force.
        Q_EMIT sensorWidthChanged();
    }
    if (has("sensorHeight")) {
        setSensorHeight(text("sensorHeight"));
        Q_EMIT sensorHeightChanged();
    }
    if (has("cocIndex") && m_cocFormulaBtn)
        m_cocFormulaBtn->setItemIndex(settings.value(QStringLiteral("cocIndex")).toInt(0));
    if (has("cocValue")) {
        setCocFormulaValue(text("cocValue"));
        Q_EMIT cocFormulaValueChanged();
    }
    if (has("aperture")) {
        setAperture(text("aperture"));
        Q_EMIT apertureChanged();
    }
    if (has("focalLength")) {
        setFocalLength(text("focalLength"));
        Q_EMIT focalLengthChanged();
    }
    if (has("distance")) {
        setDistance(text("distance"));
        Q_EMIT distanceChanged();
    }
    if (has("units") && m_distanceUnitBtn)
        m_distanceUnitBtn->setItemIndex(settings.value(QStringLiteral("units")).toInt(0));
}

QJsonObject DofCalculatorDialog::lastSettings() const
{
    // The keys have to match those in loadLastSettings. Only inputs are stored, as the results are
    // worked out again on loading.
    QJsonObject settings;
    settings.insert(QStringLiteral("sensorIndex"), m_sensorSizeBtn ? m_sensorSizeBtn->itemIndex() : 0);
    settings.insert(QStringLiteral("sensorWidth"), sensorWidth());
    settings.insert(QStringLiteral("sensorHeight"), sensorHeight());
    settings.insert(QStringLiteral("cocIndex"), m_cocFormulaBtn ? m_cocFormulaBtn->itemIndex() : 0);
    // Despite its key this is the formula's divisor, not the circle in m_cocValue; loading hands
    // it to setCocFormulaValue.
    settings.insert(QStringLiteral("cocValue"), cocFormulaValue());
    // Stored as shown, with one decimal: an aperture of 5.66 comes back as 5.7.
    settings.insert(QStringLiteral("aperture"), aperture());
    settings.insert(QStringLiteral("focalLength"), focalLength());
    settings.insert(QStringLiteral("distance"), distance());
    settings.insert(QStringLiteral("units"), m_distanceUnitBtn ? m_distanceUnitBtn->itemIndex() : 0);
    return settings;
}
