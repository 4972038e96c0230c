/*
 * Interprets raw Nikon property values for the driver. The hidden-value check walks a constant
 * table, while the shutter functions split a 32-bit value into numerator and denominator once the
 * three special codes are set aside.
 */
#include "ptp/nikon/nikonvaluetable.h"

#include <QList>

#include <limits>

namespace {

struct HiddenRow
{
    quint16 property;
    QList<quint16> products;
    QList<qint64> values;
};

const QList<HiddenRow>& hiddenRows()
{
    static const QList<HiddenRow> rows = {
        {0xD037, {0x0438, 0x043F}, {1, 8}},
        {0xD037, {0x0440}, {1}},
        {0xD061, {0x0436, 0x0438, 0x0439, 0x043B, 0x043C, 0x043F, 0x0441}, {1}},
        {0xD078, {0x0423, 0x0429, 0x042F, 0x0431, 0x0438, 0x043F}, {0, 2}},
        {0xD0A0, {0x0431}, {1}},
        {0xD0A2, {0x0436, 0x0438, 0x0439, 0x043B, 0x043F, 0x0440, 0x0441}, {1, 2, 3}},
        {0xD0C1, {0x0432}, {1}},
        {0xD0F9, {0x0431}, {10, 11, 12, 13, 14, 15, 16, 17}},
        {0xD0F9, {0x0438, 0x043F, 0x0440}, {10, 11, 12}},
        {0xD161, {0x0436, 0x043B, 0x0441}, {2}},
        {0xD1A3, {0x042B, 0x0430, 0x0437, 0x0439, 0x0440}, {1}},
        {0xD1A3, {0x0436, 0x043B}, {3, 5}},
        {0xD1A3, {0x043A, 0x043C, 0x0441}, {1, 3, 5}},
    };
    return rows;
}

} // namespace

// A property can have several rows for different models, so a mismatch moves on: for 0xD0F9 on
// 0x0438 the 0x0431 row fails, then the next hides 12 but not 13.
bool NikonValueTable::isHidden(quint16 propertyCode, quint16 productId, qint64 value)
{
    for (const HiddenRow& row : hiddenRows()) {
        if (row.property == propertyCode && row.products.contains(productId) && row.values.contains(value))
            return true;
    }
    return false;
}

double NikonValueTable::shutterSeconds(quint32 value)
{
    // The special codes are the three highest values, so one comparison catches them; split as a
    // fraction, bulb would give 65535/65535, one second.
    if (value >= ShutterTime)
        return 0.0;
    const quint32 denominator = value & 0xFFFFu;
    if (denominator == 0)
        return 0.0;
    return double(value >> 16) / double(denominator);
}

bool NikonValueTable::shutterText(quint32 value, double* number, QString* text)
{
    switch (value) {
    case ShutterBulb:
        *number = std::numeric_limits<double>::max();
        *text = QStringLiteral("Bulb");
        return true;
    case ShutterFlash:
        *number = -1.0;
        *text = QStringLiteral("Flash");
        return true;
    case ShutterTime:
        *number = -1.0;
        *text = QStringLiteral("Time");
        return true;
    default:
        break;
    }
    // On a zero denominator neither output is written, so the caller must not read them after
    // false.
    const quint32 n = value >> 16;
    const quint32 d = value & 0xFFFFu;
    if (d == 0)
        return false;
    *number = double(n) / double(d);
    // 25/10 gives 2.5", 1/250 stays as it is, and 10/13 becomes 1/1.3. A zero numerator takes the
    // middle branch, which keeps the last one from dividing by zero.
    if (n >= d)
        *text = QString::number(double(n) / double(d), 'f', 1) + QLatin1Char('"');
    else if (n <= 1)
        *text = QStringLiteral("%1/%2").arg(n).arg(d);
    else
        *text = QStringLiteral("1/%1").arg(QString::number(double(d) / double(n), 'f', 1));
    return true;
}

QString NikonValueTable::exposureCompensationText(qint64 value)
{
    // One decimal rounds thirds: 333 gives "0.3 EV" and 667 "0.7 EV", without a plus sign.
    return QStringLiteral("%1 EV").arg(QString::number(double(value) / 1000.0, 'f', 1));
}

int NikonValueTable::rawOnlyQuality(quint16 productId)
{
    switch (productId) {
    case 0x0410:
    case 0x0412:
    case 0x0414:
    case 0x041E:
        return 3;
    default:
        return 4;
    }
}
