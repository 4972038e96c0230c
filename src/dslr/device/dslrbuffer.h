#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// One byte container with a single read/write position, through which every
// wire format is read and written. Readers never fail loudly: when the bytes
// run out they return 0 or an empty text and leave the position where it was,
// and the format readers built on top rely on exactly that. A caller that must
// tell truncated data from a zero value asks hasBytes() or size() first.
//
// Downloads and live view push megabytes through one buffer in small chunks
// (append at the back, removeFront at the front), so consumed front bytes are
// dropped lazily: removeFront only moves an offset and the storage is compacted
// once the dead prefix outweighs the live bytes. Both ends stay amortised O(1)
// per byte instead of moving the whole tail on every removal.
//
// A buffer is used by one thread at a time.
class DslrBuffer : public QObject
{
    Q_OBJECT
public:
    explicit DslrBuffer(int size = 0, QObject* parent = nullptr);
    explicit DslrBuffer(const QByteArray& bytes, QObject* parent = nullptr);
    ~DslrBuffer() override;

    // Little-endian integer readers (PTP byte order), plus one big-endian u32.
    quint8 readUInt8();
    quint16 readUInt16();
    quint32 readUInt32();
    quint32 readUInt32BE();
    quint64 readUInt64();

    // PTP string: count byte N (UTF-16 units including the NUL), then N units.
    // The text ends at the first NUL unit, unless `keepAfterNul`: then only
    // the closing NULs go and one inside stays, with what follows it.
    QString readPtpString(bool keepAfterNul = false);
    // Fixed field of n UTF-16 units; the text ends at the first NUL unit.
    QString readUtf16String(int n);
    // Latin-1 bytes up to a NUL, the end, or maxLength - 1 characters.
    QString readString(int maxLength);
    // Writes the UTF-8 bytes of text and a NUL when room is left; never grows
    // the buffer, and a character that does not fit whole is left out.
    void writeString(const QString& text);

    // PTP arrays: u32 count then the elements, appended to `values`. Only the
    // elements actually present are appended; returns false when the count
    // promised more than the buffer holds (the position then rests at the end
    // of the last whole element read).
    bool readUInt16Array(QList<quint16>& values);
    bool readUInt32Array(QList<quint32>& values);
    // Skips n bytes and reads the byte there; 0 and no move when it is absent.
    quint8 readByteAfter(int n);

    bool hasBytes(int offset, int count) const;
    bool skip(int n);
    void setPosition(int p);
    int position() const { return m_position; }
    int size() const { return m_bytes.size() - m_front; }

    const char* constData() const;
    char* data();
    QByteArray byteArray() const;

    // None of these four moves the position.
    void append(const QByteArray& bytes);
    void append(const char* bytes, int count);
    void removeFront(int n);
    void setByteArray(const QByteArray& bytes);
    void zeroFill(int n);

    void clear();

private:
    bool canRead(int width) const;
    const uchar* at(int index) const;
    void compact();

    // The live bytes are m_bytes[m_front .. end); the position counts from m_front.
    QByteArray m_bytes;
    int m_position = 0;
    int m_front = 0;
};
