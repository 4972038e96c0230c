#pragma once

#include <QObject>

// The three values of one key frame of one axis, as the controller reports
// them (its answers to the key-frame queries 130, 131 and 132).
class KeyFrameValues : public QObject
{
    Q_OBJECT
public:
    static constexpr int kValueCount = 3;

    explicit KeyFrameValues(QObject* parent = nullptr);

    double value(int index) const;
    // Ignored for an index outside 0..2.
    void setValue(int index, double value);
    void setValue0(double value) { setValue(0, value); }
    void setValue1(double value) { setValue(1, value); }
    void setValue2(double value) { setValue(2, value); }

    // Copies the three values; nothing when `other` is null.
    void copyFrom(const KeyFrameValues* other);

private:
    double m_values[kValueCount] = {0.0, 0.0, 0.0};
};
