#pragma once
// A PTP camera made by the test itself: a transport that moves no bytes but
// carries the USB ids the button model reads, the capabilities and
// properties the test gives it, and an initialisation that opens no session,
// so that its options and engines exist on the test's thread.

#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptpproperty.h"

#include <QHash>
#include <QSet>
#include <QVariantList>

namespace camtest {

class FakeTransport : public DslrCommunicatorBase
{
    Q_OBJECT
public:
    explicit FakeTransport(quint16 vendorId) { setUsbIds(vendorId, 0x0001); }
    quint8 communicatorType() const override { return COMMUNICATOR_USB; }

protected:
    void startConnection() override {}
    void stopConnection() override {}
    void sendCommand(DslrCommandBase*) override {}
};

// A property whose form and value the test sets directly.
class FakeProperty : public PtpProperty
{
    Q_OBJECT
public:
    FakeProperty(DslrDeviceBase* device, quint16 code, const QVariantList& values, const QVariant& current)
        : PtpProperty(device, code, device)
    {
        QMutexLocker locker(&m_mutex);
        m_formFlag = FormEnumeration;
        m_values = values;
        m_currentValue = current;
        m_writable = true;
    }
};

// The capabilities a camera reports.
enum Capability {
    CapLiveview = 0x1,
    CapFocusMovement = 0x2,
    CapMovie = 0x4,
    CapMirrorUp = 0x8,
    CapHostMode = 0x10,
    CapAngleLevel = 0x20,
};

class FakeCamera : public PtpDeviceBase
{
    Q_OBJECT
public:
    FakeCamera(quint16 vendorId, int capabilities)
        : PtpDeviceBase(new FakeTransport(vendorId))
        , m_capabilities(capabilities)
    {
    }

    // A property with a few values, its first one current unless given.
    FakeProperty* addProperty(quint16 code, const QVariant& current = QVariant())
    {
        const QVariantList values = {current.isValid() ? current : QVariant(0u), 1u, 2u};
        auto* property = new FakeProperty(this, code, values, values.first());
        addDslrProperty(property);
        return property;
    }
    // The role properties of a camera, by their standard codes.
    void addRoleProperties()
    {
        for (quint16 code : {0x500D, 0x5007, 0x500F, 0x5010, 0x5001, 0x5008, 0x500E})
            addProperty(code);
        // A white balance whose value has a pictogram ("Auto").
        addProperty(0x5005, 2u);
    }

    QSet<quint16> operations;

    bool isOperationSupported(quint16 code) const override { return operations.contains(code); }
    DslrPropertyBase* shutterSpeedProperty() const override { return dslrProperty(0x500D); }
    DslrPropertyBase* apertureProperty() const override { return dslrProperty(0x5007); }
    DslrPropertyBase* isoProperty() const override { return dslrProperty(0x500F); }
    DslrPropertyBase* exposureCompensationProperty() const override { return dslrProperty(0x5010); }
    DslrPropertyBase* whiteBalanceProperty() const override { return dslrProperty(0x5005); }
    DslrPropertyBase* batteryLevelProperty() const override { return dslrProperty(0x5001); }
    DslrPropertyBase* focalLengthProperty() const override { return dslrProperty(0x5008); }
    DslrPropertyBase* exposureProgramModeProperty() const override { return dslrProperty(0x500E); }

protected:
    bool initializeDevice() override
    {
        setHasLiveview(m_capabilities & CapLiveview);
        setHasFocusMovement(m_capabilities & CapFocusMovement);
        setHasMovieRecording(m_capabilities & CapMovie);
        setHasMirrorUp(m_capabilities & CapMirrorUp);
        setHasHostMode(m_capabilities & CapHostMode);
        setHasAngleLevel(m_capabilities & CapAngleLevel);
        return true;
    }
    void closeDeviceImpl() override {}
    void pollEvents() override {}

private:
    const int m_capabilities;
};

} // namespace camtest
