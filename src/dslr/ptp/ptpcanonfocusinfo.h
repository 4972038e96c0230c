#pragma once

#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QRect>

class DslrBuffer;

// The AF-frame information of a Canon camera: the current value of the Canon
// property 0xD1D3. The record's AF area gives, in its left and top, the width
// and height of the camera's AF coordinate space, which live view maps its
// focus frame with. The device thread rewrites it with every record while the
// live-view thread reads it, so the area has its own lock.
class PtpCanonFocusInfo : public QObject
{
    Q_OBJECT
public:
    explicit PtpCanonFocusInfo(QObject* parent = nullptr);

    // 8 bytes and two u16 not used, then the four u16 left, top, width and
    // height of the area; the rest of the record is not read. Bytes past the
    // end read as 0.
    void readRecord(DslrBuffer& buffer, int length);
    QRect afArea() const;

private:
    mutable QMutex m_mutex;
    QRect m_afArea;
};

Q_DECLARE_METATYPE(PtpCanonFocusInfo*)
