#pragma once

#include <QObject>
#include <QVector>

// One Canon custom function: its id and a fixed number of parameter values.
// Updated by the Canon driver on the camera's thread; no lock of its own.
class PtpCanonCustomFunction : public QObject
{
    Q_OBJECT
public:
    PtpCanonCustomFunction(quint32 id, int valueCount, QObject* parent = nullptr);

    quint32 id() const { return m_id; }
    int valueCount() const { return m_values.size(); }
    // 0 for an index outside the parameters.
    int value(int index) const;
    // Ignored outside the parameters; signals only a real change.
    void setValue(int index, int value);

Q_SIGNALS:
    void propertyValueChanged(PtpCanonCustomFunction* function, int index);

private:
    const quint32 m_id;
    QVector<int> m_values;
};

Q_DECLARE_METATYPE(PtpCanonCustomFunction*)
