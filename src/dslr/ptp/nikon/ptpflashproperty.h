#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>

class DslrBuffer;
class DslrDeviceBase;
class PtpProperty;

// The property set of one remote flash or flash group of a Nikon camera:
// the camera describes each as a block of DevicePropDesc datasets (read with
// 0x9415 and 0x9418), kept here as PtpProperty objects keyed by code. The
// subclasses turn the codes that matter into typed fields.
//
// The camera's thread fills the set; the wireless-flash dialog reads it from
// the GUI thread. The table and the subclasses' fields are therefore guarded
// by one mutex, and the getters return copies. The properties are children
// of this object and go with it.
class PtpFlashProperty : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quint32 id READ id CONSTANT)
public:
    // source is handed to every property made here (2 flash, 3 flash group);
    // the driver's write path tells them apart by it.
    PtpFlashProperty(DslrDeviceBase* device, quint32 id, quint8 source, QObject* parent = nullptr);
    ~PtpFlashProperty() override;

    quint32 id() const { return m_id; }
    quint8 source() const { return m_source; }
    // The camera that reported the set; null once the camera has let it go.
    DslrDeviceBase* device() const;
    // The camera is going: the set no longer reaches it.
    void detachDevice();

    // The property of that code, or null when no block has held it.
    PtpProperty* property(quint16 code) const;
    QList<quint16> propertyCodes() const;

    // Reads one block at the buffer's position: u32 count, then that many
    // DevicePropDesc datasets. A code already known updates its property in
    // place. The count is not trusted: the first dataset that is not whole
    // ends the block, and false is returned (errorString says why); the
    // datasets before it are kept. A block that ends early leaves the
    // position undefined for whatever might follow.
    bool parse(DslrBuffer* data);
    QString errorString() const;

signals:
    void propertyChanged(PtpProperty* property);

protected:
    // After a property was read, before propertyChanged is emitted for it.
    // Called on the thread that parses, without the lock held.
    virtual void propertyUpdated(PtpProperty* property) = 0;

    // The device pointer for a caller that holds m_mutex.
    DslrDeviceBase* deviceLocked() const { return m_device; }

    // Guards the table, the device pointer and the subclasses' fields.
    mutable QMutex m_mutex;

private:
    DslrDeviceBase* m_device;
    const quint32 m_id;
    const quint8 m_source;
    QHash<quint16, PtpProperty*> m_properties;
    QString m_error;
};
