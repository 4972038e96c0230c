/*
 * Describes each serial port to a umockdev testbed as a chain of three records: a USB device, an
 * interface below it, and a tty below the interface. The testbed is created with the object and
 * released with it. masterFd finds a port by the same name that addPort was given.
 */
#include "nmxserialtestbed.h"

#include <umockdev.h>

NmxSerialTestbed::NmxSerialTestbed()
    : m_testbed(umockdev_testbed_new())
{
}

NmxSerialTestbed::~NmxSerialTestbed()
{
    if (m_testbed)
        g_object_unref(m_testbed);
}

bool NmxSerialTestbed::addPort(const QString& name, const QString& model, QString* error)
{
    // Counted before anything can fail, so a failed attempt does not leave its name to the next:
    // the first port gets serial1 and serial1:1.0.
    ++m_count;
    const QByteArray usb = QStringLiteral("serial%1").arg(m_count).toUtf8();
    // Two lists follow the parent, first attributes, then udev properties, each ended by its own
    // nullptr.
    gchar* device = umockdev_testbed_add_device(m_testbed, "usb", usb.constData(), nullptr,
                                                "idVendor", "03eb", "idProduct", "2044", nullptr,
                                                "DEVTYPE", "usb_device", nullptr);
    if (!device) {
        if (error)
            *error = QStringLiteral("cannot add the USB device of %1").arg(name);
        return false;
    }
    const QByteArray iface = usb + ":1.0";
    gchar* interface = umockdev_testbed_add_device(m_testbed, "usb", iface.constData(), device,
                                                   "bInterfaceClass", "02", nullptr,
                                                   "DEVTYPE", "usb_interface", "DRIVER", "cdc_acm", nullptr);
    // The returned path belongs to the caller, and it was needed only as the interface's parent.
    g_free(device);
    if (!interface) {
        if (error)
            *error = QStringLiteral("cannot add the USB interface of %1").arg(name);
        return false;
    }
    // A node line without contents makes umockdev back /dev/<name> with a
    // pseudo-terminal.
    // The record names the device path below /sys.
    const QString parent = QString::fromUtf8(interface).mid(int(qstrlen("/sys")));
    // With parent /devices/serial1/serial1:1.0 and name ttyACM0, the P line reads
    // /devices/serial1/serial1:1.0/ttyACM0 and the N line ttyACM0.
    QString text = QStringLiteral("P: %1/%2\nN: %2\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/%2\n").arg(parent, name);
    if (!model.isEmpty())
        text += QStringLiteral("E: ID_MODEL=%1\n").arg(model);
    g_free(interface);
    GError* failure = nullptr;
    if (!umockdev_testbed_add_from_string(m_testbed, text.toUtf8().constData(), &failure)) {
        if (error)
            *error = QStringLiteral("cannot add %1: %2").arg(name, QString::fromUtf8(failure ? failure->message : ""));
        g_clear_error(&failure);
        return false;
    }
    return true;
}

int NmxSerialTestbed::masterFd(const QString& name) const
{
    return umockdev_testbed_get_dev_fd(m_testbed, QByteArray("/dev/" + name.toUtf8()).constData());
}
