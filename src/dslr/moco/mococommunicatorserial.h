#pragma once

#include "mococommunicatorbase.h"

#include <QSerialPort>

// The motion-control link over a serial port: 115200 baud, 8N1, no flow
// control, request-to-send raised around each write. Replies are cut from
// the byte stream by their frame start pattern and length byte, by the
// cutter every link shares (MocoCommunicatorBase::receiveBytes).
//
// Lives on its own thread ("moco serial " + port name); see threadName().
class MocoCommunicatorSerial : public MocoCommunicatorBase
{
    Q_OBJECT
public:
    static constexpr qint32 kBaudRate = 115200;

    explicit MocoCommunicatorSerial(const QString& portName, QObject* parent = nullptr);
    ~MocoCommunicatorSerial() override;

    QString portName() const { return m_portName; }
    // The name of the thread that hosts a link to this port.
    static QString threadName(const QString& portName);

    bool isBle() const override;

public slots:
    void onReadyRead();
    void onSerialError(QSerialPort::SerialPortError error);

protected:
    void openCommunicator() override;
    void closeCommunicator() override;
    void writeCommand(MocoCommand* command) override;
    void readArrived() override;

private:
    const QString m_portName;
    QSerialPort* m_port = nullptr;
    bool m_failurePending = false;
    bool m_rtsUnsupportedLogged = false;
};
