#pragma once

#include "core/guardedvalue.h"

#include <QList>
#include <QObject>
#include <QString>

class DslrBuffer;

// The camera's DeviceInfo dataset (GetDeviceInfo, 0x1001): what it supports
// and what it is called. Written on the device's thread (at start and again
// when a relay client gives the camera back) while the relay server's client
// threads and the download jobs ask which operations it supports, so every
// field lives behind one lock and the getters hand out copies.
class PtpDeviceInfo : public QObject
{
    Q_OBJECT
public:
    explicit PtpDeviceInfo(QObject* parent = nullptr);

    // Reads the dataset from offset 12 of a data-in container; the lists are
    // appended to. Returns false (with errorString) when a count or a length
    // runs past the bytes present; the fields read up to there are kept. The
    // four closing texts may be missing altogether, as some cameras leave
    // them out. A null buffer does nothing and returns false.
    bool parse(DslrBuffer* dataIn);
    // Takes every field of another dataset (a fresh read replaces this one
    // instead of being appended to it).
    void assign(const PtpDeviceInfo& other);
    QString errorString() const;

    bool isOperationSupported(quint16 code) const;
    void addOperation(quint16 code);
    QList<quint16> properties() const;

    quint16 standardVersion() const;
    quint32 vendorExtensionId() const;
    quint16 vendorExtensionVersion() const;
    QString vendorExtensionDescription() const;
    quint16 functionalMode() const;
    QList<quint16> operations() const;
    QList<quint16> events() const;
    QList<quint16> captureFormats() const;
    QList<quint16> imageFormats() const;
    QString manufacturer() const;
    QString model() const;
    QString deviceVersion() const;
    QString serialNumber() const;

private:
    struct Fields {
        quint16 standardVersion = 0;
        quint32 vendorExtensionId = 0;
        quint16 vendorExtensionVersion = 0;
        QString vendorExtensionDescription;
        quint16 functionalMode = 0;
        QList<quint16> operations;
        QList<quint16> events;
        QList<quint16> properties;
        QList<quint16> captureFormats;
        QList<quint16> imageFormats;
        QString manufacturer;
        QString model;
        QString deviceVersion;
        QString serialNumber;
        QString error;
    };

    // One field, copied under the lock.
    template <typename Member>
    auto field(Member Fields::*member) const
    {
        return m_fields.read([member](const Fields& fields) { return fields.*member; });
    }

    GuardedValue<Fields> m_fields;
};
