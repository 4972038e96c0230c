#pragma once
// Little-endian byte building and bounded reading for the simulated camera.
// The reader never reads past the bytes it was given: a read beyond the end
// yields 0 and marks the reader as failed, so a handler can refuse a short
// request instead of acting on invented values.

#include <QByteArray>
#include <QString>
#include <QVector>

namespace lqsim {

class SimWriter
{
public:
    SimWriter& u8(quint8 v);
    SimWriter& u16(quint16 v);
    SimWriter& u32(quint32 v);
    SimWriter& u64(quint64 v);
    SimWriter& u16be(quint16 v);
    SimWriter& u32be(quint32 v);
    // PTP string: count byte (units incl. the terminating NUL), UTF-16LE units.
    SimWriter& ptpString(const QString& s);
    SimWriter& u16Array(const QVector<quint16>& v);
    SimWriter& u32Array(const QVector<quint32>& v);
    SimWriter& bytes(const QByteArray& b);
    SimWriter& zeros(int n);
    int size() const { return m_data.size(); }
    const QByteArray& data() const { return m_data; }

private:
    QByteArray m_data;
};

class SimReader
{
public:
    explicit SimReader(const QByteArray& data, int pos = 0) : m_data(data), m_pos(pos) {}
    quint8 u8();
    quint16 u16();
    quint32 u32();
    quint64 u64();
    QString ptpString();
    QByteArray bytes(int n);
    int pos() const { return m_pos; }
    int remaining() const { return m_pos < m_data.size() ? m_data.size() - m_pos : 0; }
    bool ok() const { return m_ok; }

private:
    bool need(int n);
    QByteArray m_data; // shared copy: readers may outlive a temporary
    int m_pos;
    bool m_ok = true;
};

// Container type codes of the USB container layout.
enum ContainerType : quint16 { CommandBlock = 1, DataBlock = 2, ResponseBlock = 3, EventBlock = 4 };

QByteArray usbContainer(quint16 type, quint16 code, quint32 tid, const QByteArray& payload);
QByteArray paramBytes(const QVector<quint32>& params);
QString hex4(quint16 code);

} // namespace lqsim
