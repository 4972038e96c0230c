#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QVariantList>

class PtpCanonCustomFunction;
class PtpProperty;

// All custom functions of a Canon camera: the current value of the Canon
// property 0xD1A0. The driver adds functions on the camera's thread while the
// buttons look them up on the GUI thread, so the table has its own lock. A
// function, once added, lives as long as this object.
class PtpCanonCustomFunc : public QObject
{
    Q_OBJECT
public:
    explicit PtpCanonCustomFunc(PtpProperty* owner = nullptr, QObject* parent = nullptr);

    PtpProperty* owner() const { return m_owner; }
    PtpCanonCustomFunction* customFunction(quint32 id) const;
    bool hasCustomFunction(quint32 id) const;
    // Appends the values the camera accepts for that function.
    static void customFunctionValues(quint32 id, QVariantList& list);

    // The function of that id, created with `valueCount` zero values when absent.
    PtpCanonCustomFunction* ensureCustomFunction(quint32 id, int valueCount);

private:
    PtpProperty* const m_owner;
    mutable QMutex m_mutex;
    QMap<quint32, PtpCanonCustomFunction*> m_functions;
};

Q_DECLARE_METATYPE(PtpCanonCustomFunc*)
