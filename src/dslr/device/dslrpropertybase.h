#pragma once
// One camera property (shutter speed, aperture, ISO, any vendor property),
// whatever protocol stands behind it. The vendor property classes derive from
// it and fill the fields when the camera reports a description; everyone else
// reads copies through the getters, which take the property mutex, because a
// property is written on its camera's thread and read from the GUI thread and
// the automation engines at the same time.

#include <QMutex>
#include <QObject>
#include <QVariant>
#include <QVariantList>

class DslrDeviceBase;

class DslrPropertyBase : public QObject
{
    Q_OBJECT
public:
    enum PropertyKind : quint8 {
        PROPERTY_PTP = 0,
        PROPERTY_SONY_RPC = 1,
        PROPERTY_LUMIX = 2,
    };
    Q_ENUM(PropertyKind)

    // The PTP form flag of the allowed values.
    enum FormFlag : quint8 {
        FormNone = 0,
        FormRange = 1,
        FormEnumeration = 2,
    };
    Q_ENUM(FormFlag)

    DslrPropertyBase(DslrDeviceBase* device, quint16 code, QObject* parent = nullptr);
    ~DslrPropertyBase() override;

    // Index of the current value among the allowed values; -1 when the
    // property cannot say (the base always answers -1).
    virtual int currentValueIndex() const;
    // Which family of property this is (PropertyKind).
    virtual quint8 propertyKind() const = 0;

    DslrDeviceBase* device() const { return m_device; }
    quint16 propertyCode() const { return m_code; }

    // Copies taken under the property mutex.
    bool isWritable() const;
    QVariant currentValue() const;
    QVariant previousValue() const;
    QVariant defaultValue() const;
    QVariant minValue() const;
    QVariant maxValue() const;
    QVariant stepValue() const;
    QVariantList values() const;
    quint16 dataType() const;
    quint8 formFlag() const;

    // Whether the owning camera hides this value from lists and stepping.
    bool isValueSkipped(const QVariant& value) const;

    // Position of `current` for the given form: (current - minimum) / step in
    // integer arithmetic for a range, the first equal allowed value for an
    // enumeration, -1 otherwise. A range whose step is not positive, whose
    // values are not integers, or whose current value lies below the minimum
    // has no index (-1); a camera that reports a step of 0 must not bring the
    // caller down with a division by zero.
    static int indexForForm(quint8 form, const QVariant& current, const QVariant& minimum,
                            const QVariant& step, const QVariantList& allowed);

signals:
    void propertyChanged(DslrPropertyBase* property);

protected:
    // indexForForm over the fields, under the mutex: what a property with a
    // real range or enumeration answers from currentValueIndex.
    int formValueIndex() const;

    // Emitted by the subclasses after every update, outside the lock, also
    // when the description did not change.
    void notifyPropertyChanged();

    // Guards every field below. Subclasses write them only while holding it.
    mutable QMutex m_mutex;
    bool m_writable = false;
    QVariant m_currentValue;
    QVariant m_previousValue;
    QVariant m_defaultValue;
    QVariant m_minValue;
    QVariant m_maxValue;
    QVariant m_stepValue;
    QVariantList m_values;
    quint16 m_dataType = 0;
    quint8 m_formFlag = FormNone;

private:
    DslrDeviceBase* const m_device;
    const quint16 m_code;
};
