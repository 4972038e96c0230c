#include "ptp/ptpdeviceinfo.h"

#include "device/dslrbuffer.h"
#include "ptp/ptpdatasetreader.h"

PtpDeviceInfo::PtpDeviceInfo(QObject* parent)
    : QObject(parent)
{
}

bool PtpDeviceInfo::parse(DslrBuffer* dataIn)
{
    if (!dataIn) {
        m_error = QStringLiteral("no DeviceInfo data");
        return false;
    }
    m_error.clear();
    dataIn->setPosition(0);
    if (dataIn->size() < 12) {
        m_error = QStringLiteral("DeviceInfo: no container header");
        return false;
    }
    dataIn->setPosition(12);
    PtpDatasetReader r(*dataIn);
    m_standardVersion = r.u16("standard version");
    m_vendorExtensionId = r.u32("vendor extension id");
    m_vendorExtensionVersion = r.u16("vendor extension version");
    m_vendorExtensionDescription = r.ptpString("vendor extension description");
    m_functionalMode = r.u16("functional mode");
    r.u16Array(m_operations, "operations supported");
    r.u16Array(m_events, "events supported");
    r.u16Array(m_properties, "device properties supported");
    r.u16Array(m_captureFormats, "capture formats");
    r.u16Array(m_imageFormats, "image formats");
    // The names are optional: a dataset may stop cleanly before any of them.
    QString* const names[] = { &m_manufacturer, &m_model, &m_deviceVersion, &m_serialNumber };
    const char* const fields[] = { "manufacturer", "model", "device version", "serial number" };
    for (int i = 0; i < 4 && r.ok() && !r.atEnd(); ++i)
        *names[i] = r.ptpString(fields[i]);
    if (!r.ok())
        m_error = QStringLiteral("DeviceInfo: ") + r.error();
    return r.ok();
}

void PtpDeviceInfo::addOperation(quint16 code)
{
    if (!m_operations.contains(code))
        m_operations.append(code);
}

void PtpDeviceInfo::assign(const PtpDeviceInfo& other)
{
    m_standardVersion = other.m_standardVersion;
    m_vendorExtensionId = other.m_vendorExtensionId;
    m_vendorExtensionVersion = other.m_vendorExtensionVersion;
    m_vendorExtensionDescription = other.m_vendorExtensionDescription;
    m_functionalMode = other.m_functionalMode;
    m_operations = other.m_operations;
    m_events = other.m_events;
    m_properties = other.m_properties;
    m_captureFormats = other.m_captureFormats;
    m_imageFormats = other.m_imageFormats;
    m_manufacturer = other.m_manufacturer;
    m_model = other.m_model;
    m_deviceVersion = other.m_deviceVersion;
    m_serialNumber = other.m_serialNumber;
    m_error = other.m_error;
}
