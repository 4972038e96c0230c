// The simulated Nikon against the vocabulary: every value the camera offers
// for a property the vocabulary describes gets a word (or a pictogram that
// exists) through the same value-text rules the buttons use, on every Nikon
// model the vocabulary knows. A value without a title is an empty row in the
// button's value list.

#include "lqtest.h"

#include "core/dslrpropertyresource.h"
#include "core/dslrpropertyvaluetext.h"
#include "core/dslrresourcemanager.h"
#include "device/dslrcommunicatorbase.h"

#include "simpersonality.h"
#include "simproperty.h"

#include <QFile>
#include <QSet>

using namespace lqsim;

class TestNikonVocabulary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyOfferedValueHasATitle_data();
    void everyOfferedValueHasATitle();

private:
    DslrResourceManager* m_vocabulary = nullptr;
};

namespace {

constexpr quint16 kNikon = 0x04B0;
// The simulator's own model (D7100).
constexpr quint16 kSimulatedModel = 0x0430;

// The values a property offers to choose from: its list, or each step of a
// range the camera lets the user set. A range the camera only reports (the
// battery level) is a measurement and a property without a form offers
// nothing: for those only the current value is shown.
QVariantList offeredValues(const SimProperty& p)
{
    QVariantList values;
    if (p.form == SimProperty::Enumeration) {
        values = p.values;
    } else if (p.form == SimProperty::Range && p.writable) {
        const qint64 step = qMax<qint64>(1, p.step.toLongLong());
        for (qint64 v = p.minimum.toLongLong(); v <= p.maximum.toLongLong(); v += step)
            values.append(QVariant(v));
    }
    return values;
}

bool iconExists(const QString& url)
{
    return url.startsWith(QLatin1String("qrc:")) && QFile::exists(url.mid(3));
}

} // namespace

void TestNikonVocabulary::initTestCase()
{
    m_vocabulary = new DslrResourceManager(nullptr);
    QVERIFY(m_vocabulary->loadProperties());
}

void TestNikonVocabulary::cleanupTestCase()
{
    delete m_vocabulary;
    m_vocabulary = nullptr;
}

void TestNikonVocabulary::everyOfferedValueHasATitle_data()
{
    // The simulator's own model, and every model the vocabulary has its own
    // titles or pictograms for.
    QSet<quint16> products{kSimulatedModel};
    for (const quint32 key : m_vocabulary->propertyKeys()) {
        if (quint16(key >> 16) != kNikon)
            continue;
        DslrPropertyResource* record = m_vocabulary->propertyResource(kNikon, quint16(key));
        for (const auto* mappings : {&record->titleMappings(), &record->iconMappings()}) {
            for (const auto& perProduct : *mappings) {
                for (auto it = perProduct.constBegin(); it != perProduct.constEnd(); ++it) {
                    if (it.key() != 0xFFFF)
                        products.insert(it.key());
                }
            }
        }
    }
    QList<quint16> sorted = products.values();
    std::sort(sorted.begin(), sorted.end());
    QTest::addColumn<quint16>("product");
    for (const quint16 product : qAsConst(sorted))
        QTest::newRow(qPrintable(QStringLiteral("0x%1").arg(product, 4, 16, QLatin1Char('0')))) << product;
}

void TestNikonVocabulary::everyOfferedValueHasATitle()
{
    QFETCH(quint16, product);
    const SimPersonality camera = SimPersonality::nikon(product);
    QVector<SimProperty> properties = camera.properties;
    properties += camera.hiddenProperties;

    QStringList missing;
    QSet<quint16> checked;
    for (const SimProperty& p : qAsConst(properties)) {
        const DslrPropertyResource* record = m_vocabulary->propertyResource(kNikon, p.code);
        if (!record)
            continue; // a setting the program shows without words (live-view state, counters)
        checked.insert(p.code);
        const DslrPropertyValueText text(DslrCommunicatorBase::COMMUNICATOR_USB, kNikon, product, record, 0);
        DslrPropertyValueText::Property shown;
        shown.code = p.code;
        shown.current = p.current;
        shown.step = p.step;
        shown.allowed = offeredValues(p);
        shown.writable = p.writable;

        const QString where = QStringLiteral("0x%1 \"%2\"").arg(p.code, 4, 16, QLatin1Char('0')).arg(record->propertyTitle());
        const DslrPropertyValueText::Text button = text.valueText(shown);
        const bool textual = button.isTextual.value_or(true);
        if (textual && button.title.value_or(QString()).isEmpty())
            missing << where + QStringLiteral(": no text for the current value ") + p.current.toString();
        if (!textual && !iconExists(button.iconPath.value_or(QString())))
            missing << where + QStringLiteral(": no pictogram for the current value ") + p.current.toString();

        for (int position = 0; position < shown.allowed.size(); ++position) {
            const QVariant& value = shown.allowed.at(position);
            const std::optional<DslrPropertyValueText::Entry> entry = text.entry(shown, value, position, textual);
            if (!entry || entry->title.isEmpty())
                missing << where + QStringLiteral(": no title for ") + value.toString();
            else if (!textual && !iconExists(entry->icon))
                missing << where + QStringLiteral(": no pictogram for ") + value.toString() + QLatin1Char(' ') + entry->icon;
        }
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral("\n"))));
    // The camera does offer settings the vocabulary names.
    QVERIFY(checked.contains(0x5004));
    QVERIFY(checked.contains(0xD1A3));
}

LQ_TEST_MAIN_CORE(TestNikonVocabulary)
#include "tst_nikonvocabulary.moc"
