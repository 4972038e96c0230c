/*
 * Decodes a camera's DeviceInfo dataset and answers queries about it from a guarded set of fields.
 * A parse works on a local copy that a dataset reader fills step by step, then stores the copy
 * back in one go. Queries go through the same guarded value, either copying out one field or
 * testing the operation list in place.
 */
#include "ptp/ptpdeviceinfo.h"

#include "device/dslrbuffer.h"
#include "ptp/ptpdatasetreader.h"

PtpDeviceInfo::PtpDeviceInfo(QObject* parent)
    : QObject(parent)
{
}

bool PtpDeviceInfo::parse(DslrBuffer* dataIn)
{
    // Read into a copy and published whole: a reader sees the dataset before
    // or after this read, never half of it.
    Fields f = m_fields.get();
    // The lambda gives every early return one exit, so the store below also runs on failure and
    // publishes the error text with whatever was read.
    const bool ok = [&f, dataIn] {
        if (!dataIn) {
            f.error = QStringLiteral("no DeviceInfo data");
            return false;
        }
        // The copy still carries the message of an earlier failed parse, which would otherwise
        // outlive a successful one.
        f.error.clear();
        dataIn->setPosition(0);
        if (dataIn->size() < 12) {
            f.error = QStringLiteral("DeviceInfo: no container header");
            return false;
        }
        dataIn->setPosition(12);
        PtpDatasetReader r(*dataIn);
        // Each read starts where the last one ended, so this order is the dataset's layout and
        // moving a line shifts all later fields.
        f.standardVersion = r.u16("standard version");
        f.vendorExtensionId = r.u32("vendor extension id");
        f.vendorExtensionVersion = r.u16("vendor extension version");
        f.vendorExtensionDescription = r.ptpString("vendor extension description");
        f.functionalMode = r.u16("functional mode");
        r.u16Array(f.operations, "operations supported");
        r.u16Array(f.events, "events supported");
        r.u16Array(f.properties, "device properties supported");
        r.u16Array(f.captureFormats, "capture formats");
        r.u16Array(f.imageFormats, "image formats");
        // The names are optional: a dataset may stop cleanly before any of them.
        QString* const names[] = { &f.manufacturer, &f.model, &f.deviceVersion, &f.serialNumber };
        const char* const fields[] = { "manufacturer", "model", "device version", "serial number" };
        // If the data ends after the model, the loop stops at i = 2: device version and serial
        // number keep their earlier values and the parse still succeeds.
        for (int i = 0; i < 4 && r.ok() && !r.atEnd(); ++i)
            *names[i] = r.ptpString(fields[i]);
        if (!r.ok())
            f.error = QStringLiteral("DeviceInfo: ") + r.error();
        return r.ok();
    }();
    m_fields.set(f);
    return ok;
}

void PtpDeviceInfo::assign(const PtpDeviceInfo& other)
{
    if (&other != this)
        m_fields.set(other.m_fields.get());
}

QString PtpDeviceInfo::errorString() const
{
    return field(&Fields::error);
}

bool PtpDeviceInfo::isOperationSupported(quint16 code) const
{
    // Searching inside the read avoids copying the list out for each query.
    return m_fields.read([code](const Fields& fields) { return fields.operations.contains(code); });
}

void PtpDeviceInfo::addOperation(quint16 code)
{
    // Test and append share one change call, so the duplicate check and the insertion see the same
    // list.
    m_fields.change([code](Fields& fields) {
        if (!fields.operations.contains(code))
            fields.operations.append(code);
    });
}

// Each getter takes its own copy, so two calls in a row may see different datasets if a parse
// lands between them.
QList<quint16> PtpDeviceInfo::properties() const { return field(&Fields::properties); }
quint16 PtpDeviceInfo::standardVersion() const { return field(&Fields::standardVersion); }
quint32 PtpDeviceInfo::vendorExtensionId() const { return field(&Fields::vendorExtensionId); }
quint16 PtpDeviceInfo::vendorExtensionVersion() const { return field(&Fields::vendorExtensionVersion); }
QString PtpDeviceInfo::vendorExtensionDescription() const { return field(&Fields::vendorExtensionDescription); }
quint16 PtpDeviceInfo::functionalMode() const { return field(&Fields::functionalMode); }
QList<quint16> PtpDeviceInfo::operations() const { return field(&Fields::operations); }
QList<quint16> PtpDeviceInfo::events() const { return field(&Fields::events); }
QList<quint16> PtpDeviceInfo::captureFormats() const { return field(&Fields::captureFormats); }
QList<quint16> PtpDeviceInfo::imageFormats() const { return field(&Fields::imageFormats); }
QString PtpDeviceInfo::manufacturer() const { return field(&Fields::manufacturer); }
QString PtpDeviceInfo::model() const { return field(&Fields::model); }
QString PtpDeviceInfo::deviceVersion() const { return field(&Fields::deviceVersion); }
QString PtpDeviceInfo::serialNumber() const { return field(&Fields::serialNumber); }
