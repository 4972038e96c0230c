#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>

class PtpCanonCustomFunc;
class PtpCanonCustomFunction;

// One numbered group of Canon custom functions inside the 0xD1A0 block. The
// camera reports functions group by group and takes them back the same way,
// so the group keeps its own functions in ascending id for the writer. A
// function, once made, lives as long as its group.
class PtpCanonCustGroup : public QObject
{
    Q_OBJECT
public:
    PtpCanonCustGroup(int number, PtpCanonCustomFunc* owner, QObject* parent = nullptr);

    int number() const { return m_number; }
    PtpCanonCustomFunc* owner() const { return m_owner; }
    // The group's function of that id; made with `valueCount` zero values
    // when the group has none yet (an existing one keeps its own count).
    PtpCanonCustomFunction* customFunction(quint32 id, int valueCount);
    int functionCount() const;
    // The functions in ascending id.
    QList<PtpCanonCustomFunction*> functions() const;
    // 8 + the sum over the functions of (8 + 4 x value count): the group's
    // bytes after its number.
    int blockSize() const;

private:
    const int m_number;
    PtpCanonCustomFunc* const m_owner;
    mutable QMutex m_mutex;
    QMap<quint32, PtpCanonCustomFunction*> m_functions;
};
