#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// One step of a custom-bracketing series, or one usable value of the
// bracketed camera property.
class DslrCustomBracketingValue : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString displayValue READ displayValue NOTIFY displayValueChanged)
    Q_PROPERTY(QVariant propertyValue READ propertyValue WRITE setPropertyValue NOTIFY propertyValueChanged)
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool isBulb READ isBulb WRITE setIsBulb NOTIFY isBulbChanged)
    Q_PROPERTY(bool doPerformCapture READ doPerformCapture WRITE setDoPerformCapture NOTIFY doPerformCaptureChanged)

public:
    explicit DslrCustomBracketingValue(QObject* parent = nullptr);
    DslrCustomBracketingValue(const QVariant& propertyValue, double value, const QString& displayValue,
                              bool isBulb, QObject* parent);

    // A new value with the source's property value, text, bulb flag and
    // capture flag; null for a null source.
    static DslrCustomBracketingValue* copyOf(const DslrCustomBracketingValue* source, QObject* parent);

    QString displayValue() const { return m_displayValue; }
    QVariant propertyValue() const { return m_propertyValue; }
    // For shutter properties the exposure time in seconds; the largest finite
    // double stands for the camera's bulb setting.
    double value() const { return m_value; }
    bool isBulb() const { return m_isBulb; }
    bool doPerformCapture() const { return m_doPerformCapture; }

    void setDisplayValue(const QString& displayValue);
    void setPropertyValue(const QVariant& propertyValue);
    void setValue(double value);
    void setIsBulb(bool isBulb);
    void setDoPerformCapture(bool doPerformCapture);

Q_SIGNALS:
    void displayValueChanged();
    void propertyValueChanged();
    void valueChanged();
    void isBulbChanged();
    void doPerformCaptureChanged();

private:
    QString m_displayValue;
    QVariant m_propertyValue;
    double m_value = 0.0;
    bool m_isBulb = false;
    bool m_doPerformCapture = true;
};
