#include "mococommunicatorserial.h"

#include "mococommand.h"

MocoCommunicatorSerial::MocoCommunicatorSerial(const QString& portName, QObject* parent)
    : MocoCommunicatorBase(parent)
    , m_portName(portName)
{
    setCommunicatorName(portName);
    setLinkTimeout(kSerialLinkTimeout);
}

MocoCommunicatorSerial::~MocoCommunicatorSerial()
{
    // Deleted here, on the link's thread, and cut off first: closing must not
    // call back into a link that is half gone.
    if (m_port) {
        disconnect(m_port, nullptr, this, nullptr);
        delete m_port;
        m_port = nullptr;
    }
}

QString MocoCommunicatorSerial::threadName(const QString& portName)
{
    return QStringLiteral("moco serial ") + portName;
}

bool MocoCommunicatorSerial::isBle() const
{
    return false;
}

void MocoCommunicatorSerial::readArrived()
{
    // Reads what the port holds now; onReadyRead hands it on. With nothing
    // there the port reports a time-out, which onSerialError ignores.
    if (m_port && m_port->isOpen())
        m_port->waitForReadyRead(0);
}

void MocoCommunicatorSerial::openCommunicator()
{
    if (!m_port)
        m_port = new QSerialPort(m_portName, this);
    m_failurePending = false;
    m_port->setBaudRate(kBaudRate, QSerialPort::AllDirections);
    const bool opened = m_port->open(QIODevice::ReadWrite);
    if (opened) {
        connect(m_port, &QSerialPort::readyRead, this, &MocoCommunicatorSerial::onReadyRead);
        connect(m_port, &QSerialPort::errorOccurred, this, &MocoCommunicatorSerial::onSerialError);
    } else {
        qCWarning(lcMocoLink) << "cannot open serial port" << m_portName << ":" << m_port->errorString();
        m_port->close();
    }
    setInitialized(opened);
}

void MocoCommunicatorSerial::closeCommunicator()
{
    if (!m_port)
        return;
    m_port->close();
    disconnect(m_port, nullptr, this, nullptr);
}

void MocoCommunicatorSerial::writeCommand(MocoCommand* command)
{
    if (!m_port || !m_port->isOpen())
        return;
    const QByteArray bytes = command->request();
    m_port->setRequestToSend(true);
    m_port->write(bytes);
    m_port->flush();
    m_port->setRequestToSend(false);
}

void MocoCommunicatorSerial::onReadyRead()
{
    if (!m_port)
        return;
    receiveBytes(m_port->readAll());
}

void MocoCommunicatorSerial::onSerialError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    case QSerialPort::NotOpenError:
        return;
    case QSerialPort::UnsupportedOperationError:
        // Ports without modem lines (USB adapters without RTS, pseudo-
        // terminals) refuse the request-to-send toggle; the bytes still go.
        if (!m_rtsUnsupportedLogged) {
            m_rtsUnsupportedLogged = true;
            qCDebug(lcMocoLink) << m_portName << "does not support request-to-send";
        }
        return;
    default:
        break;
    }
    if (m_failurePending)
        return;
    // A port that broke after opening (adapter pulled out, device gone) keeps
    // reporting the same error from its read notifier; the link ends once,
    // from the event loop rather than inside the port's own notification.
    m_failurePending = true;
    const QString reason = m_port ? m_port->errorString() : QString::number(int(error));
    QMetaObject::invokeMethod(this, [this, reason] { failLink(reason); }, Qt::QueuedConnection);
}
