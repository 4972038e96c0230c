#pragma once

#include <QList>
#include <QObject>
#include <QString>

class DslrBuffer;

// The camera's DeviceInfo dataset (GetDeviceInfo, 0x1001): what it supports
// and what it is called. Written on the device's thread.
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
    QString errorString() const { return m_error; }

    bool isOperationSupported(quint16 code) const { return m_operations.contains(code); }
    void addOperation(quint16 code);
    QList<quint16> properties() const { return m_properties; }

    quint16 standardVersion() const { return m_standardVersion; }
    quint32 vendorExtensionId() const { return m_vendorExtensionId; }
    quint16 vendorExtensionVersion() const { return m_vendorExtensionVersion; }
    QString vendorExtensionDescription() const { return m_vendorExtensionDescription; }
    quint16 functionalMode() const { return m_functionalMode; }
    QList<quint16> operations() const { return m_operations; }
    QList<quint16> events() const { return m_events; }
    QList<quint16> captureFormats() const { return m_captureFormats; }
    QList<quint16> imageFormats() const { return m_imageFormats; }
    QString manufacturer() const { return m_manufacturer; }
    QString model() const { return m_model; }
    QString deviceVersion() const { return m_deviceVersion; }
    QString serialNumber() const { return m_serialNumber; }

private:
    quint16 m_standardVersion = 0;
    quint32 m_vendorExtensionId = 0;
    quint16 m_vendorExtensionVersion = 0;
    QString m_vendorExtensionDescription;
    quint16 m_functionalMode = 0;
    QList<quint16> m_operations;
    QList<quint16> m_events;
    QList<quint16> m_properties;
    QList<quint16> m_captureFormats;
    QList<quint16> m_imageFormats;
    QString m_manufacturer;
    QString m_model;
    QString m_deviceVersion;
    QString m_serialNumber;
    QString m_error;
};
