/*
 * Turns the JSON values a camera reports into the form, current value, choices and writability a
 * property holds. Each setter changes these fields together under the mutex and notifies only
 * after releasing it, so a listener that reads the property back does not meet the setter's own
 * lock.
 */
#include "sonyrpcproperty.h"

#include <QJsonObject>
#include <QMutexLocker>

SonyRpcProperty::SonyRpcProperty(DslrDeviceBase* device, quint16 code, QObject* parent)
    : DslrPropertyBase(device, code, parent)
{
}

void SonyRpcProperty::setCandidates(const QJsonValue& current, const QJsonArray& candidates)
{
    {
        QMutexLocker lock(&m_mutex);
        m_formFlag = FormEnumeration;
        m_currentValue = current.toVariant();
        m_values.clear();
        // With no candidates the current value is still taken, but the property becomes read-only.
        m_writable = !candidates.isEmpty();
        for (const QJsonValue& candidate : candidates)
            m_values.append(candidate.toVariant());
    }
    notifyPropertyChanged();
}

void SonyRpcProperty::setCurrent(const QJsonValue& current)
{
    {
        QMutexLocker lock(&m_mutex);
        // Form, choices and writability stay as they were.
        m_currentValue = current.toVariant();
    }
    notifyPropertyChanged();
}

void SonyRpcProperty::setRange(const QJsonValue& current, const QJsonValue& minimum, const QJsonValue& maximum,
                               const QJsonValue& stepIndex)
{
    {
        QMutexLocker lock(&m_mutex);
        m_formFlag = FormRange;
        m_values.clear();
        m_currentValue = current.toInt(0);
        m_minValue = minimum.toInt(0);
        m_maxValue = maximum.toInt(0);
        m_stepValue = stepIndex.toInt(0);
        // A step that is missing or not an integer reads as 0, so it makes the range read-only
        // too.
        m_writable = stepIndex.toInt(0) != 0;
    }
    notifyPropertyChanged();
}

void SonyRpcProperty::setWhiteBalanceCandidates(const QJsonArray& answer)
{
    {
        QMutexLocker lock(&m_mutex);
        m_writable = false;
        m_values.clear();
        m_formFlag = FormEnumeration;
        // An empty answer keeps the last mode, without choices and read-only; an answer holding
        // just the current mode is writable with an empty list.
        if (!answer.isEmpty()) {
            m_currentValue = answer.at(0).toObject().value(QStringLiteral("whiteBalanceMode")).toString();
            if (answer.size() > 1) {
                for (const QJsonValue& mode : answer.at(1).toArray())
                    m_values.append(mode.toObject().value(QStringLiteral("whiteBalanceMode")).toString());
            }
            m_writable = true;
        }
    }
    notifyPropertyChanged();
}
