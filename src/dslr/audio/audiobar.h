#pragma once

#include <QObject>

// One bar of the audio trigger's spectrum display: the level of its frequency
// band in the last analysed block and the trigger limit the user set on it.
class SpectrumBar : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(double limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(bool cliped READ cliped WRITE setCliped NOTIFY clipedChanged)

public:
    explicit SpectrumBar(QObject* parent = nullptr);

    double value() const { return m_value; }
    // 0 means the bar never triggers.
    double limit() const { return m_limit; }
    bool cliped() const { return m_cliped; }

    void setValue(double value);
    void setLimit(double limit);
    void setCliped(bool cliped);

Q_SIGNALS:
    void valueChanged();
    void limitChanged();
    void clipedChanged();

private:
    double m_value = 0.0;
    double m_limit = 0.0;
    bool m_cliped = false;
};
