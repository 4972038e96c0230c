#pragma once

#include <QMutex>
#include <QObject>
#include <QVector>

// One Canon custom function: its id and a fixed number of parameter values.
// The Canon driver writes the values on the camera's thread while the buttons
// read them on the GUI thread, so every access takes the function's own lock
// and readers get copies.
class PtpCanonCustomFunction : public QObject
{
    Q_OBJECT
public:
    PtpCanonCustomFunction(quint32 id, int valueCount, QObject* parent = nullptr);

    quint32 id() const { return m_id; }
    int valueCount() const;
    // 0 for an index outside the parameters.
    int value(int index) const;
    // All parameter values, taken together.
    QVector<int> values() const;
    // Ignored outside the parameters; signals only a real change, after the
    // lock is released.
    void setValue(int index, int value);

Q_SIGNALS:
    void propertyValueChanged(PtpCanonCustomFunction* function, int index);

private:
    const quint32 m_id;
    mutable QMutex m_mutex;
    QVector<int> m_values;
};

Q_DECLARE_METATYPE(PtpCanonCustomFunction*)
