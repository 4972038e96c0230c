#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QVariantList>

class DslrBuffer;
class PtpCanonCustGroup;
class PtpCanonCustomFunction;
class PtpProperty;

// All custom functions of a Canon camera: the current value of the Canon
// property 0xD1A0, in the camera's numbered groups. The driver reads the
// camera's block on the camera's thread while the buttons look functions up
// on the GUI thread, so the tables have their own lock. Groups and functions,
// once made, live as long as this object: a later block only changes values.
//
// The block, all u32 little-endian: block size, group count, then per group
// its number, its size, its function count and per function the id, the
// value count and the values.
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

    // Reads a block at the buffer's position. Counts are held to what the
    // rest of the buffer can carry: a count the bytes cannot hold ends the
    // read there, before anything is made for it. Each changed value signals
    // through its function; the block itself says nothing.
    void readBlock(DslrBuffer& buffer, int length);
    // 8 + the sum over the groups of (4 + group size), over what is held now.
    int blockSize() const;
    // Writes the block from offset 20 of `buffer` (the layout of the
    // camera's set-value data); false when the buffer is too short for it.
    bool writeBlock(DslrBuffer& buffer) const;

    quint32 groupCount() const;
    QList<PtpCanonCustGroup*> groups() const;

private:
    PtpProperty* const m_owner;
    mutable QMutex m_mutex;
    quint32 m_groupCount = 0;
    QMap<int, PtpCanonCustGroup*> m_groups;
    QMap<quint32, PtpCanonCustomFunction*> m_functions;
};

Q_DECLARE_METATYPE(PtpCanonCustomFunc*)
