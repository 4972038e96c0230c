#pragma once
// Serial ports on umockdev's testbed: tty devices below a USB interface, as
// a USB serial adapter shows them, whose /dev nodes umockdev backs with
// pseudo-terminals. The application lists them through QSerialPortInfo and
// opens them with QSerialPort like real ports; a test serves the master
// side of a port (the NMX simulator's serveDescriptor). Needs
// umockdev-wrapper.

#include <QString>
#include <QStringList>

struct _UMockdevTestbed;

class NmxSerialTestbed
{
public:
    NmxSerialTestbed();
    ~NmxSerialTestbed();
    NmxSerialTestbed(const NmxSerialTestbed&) = delete;
    NmxSerialTestbed& operator=(const NmxSerialTestbed&) = delete;

    // Adds /dev/<name> below a USB interface of its own; an empty model
    // leaves the udev property ID_MODEL out. False with a reason on failure.
    bool addPort(const QString& name, const QString& model, QString* error = nullptr);
    // The master side of a port's pseudo-terminal (owned by the testbed), or -1.
    int masterFd(const QString& name) const;

private:
    _UMockdevTestbed* m_testbed = nullptr;
    int m_count = 0;
};
