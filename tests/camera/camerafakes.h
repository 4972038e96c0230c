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
#include <QStringList>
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
    // A new value reported by the camera.
    void report(const QVariant& value)
    {
        {
            QMutexLocker locker(&m_mutex);
            m_currentValue = value;
        }
        emit propertyChanged(this);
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

// A camera that records every request the camera model hands to its driver,
// one line each, in the order they came: what a press really asked for, seen
// from the camera's side of the queued call. A capture ends at once, as a
// camera reporting its picture would end it.
class RecordingCamera : public FakeCamera
{
    Q_OBJECT
public:
    using FakeCamera::FakeCamera;

    QStringList calls;
    bool rawOnly = false;
    QString lrtRequirements;

    bool isRawOnly() const override { return rawOnly; }
    QString lrTimelapseRequirements() const override { return lrtRequirements; }

protected:
    bool performCaptureImpl(quint64 bulbTime, bool af, bool) override
    {
        calls << QStringLiteral("capture %1%2").arg(bulbTime).arg(af ? QStringLiteral(" af") : QString());
        finishCaptureLater();
        return true;
    }
    void performAfImpl(bool on) override { record("af", on); }
    void changeLiveviewModeImpl(bool on) override { record("liveview", on); }
    void changeMovieRecordingModeImpl(bool on) override { record("movieMode", on); }
    void changeHostModeImpl(bool on) override { record("hostMode", on); }
    void startMovieRecordingImpl() override { calls << QStringLiteral("movie start"); }
    void stopMovieRecordingImpl() override { calls << QStringLiteral("movie stop"); }
    void moveFocusImpl(quint8 direction, quint16 steps) override
    {
        calls << QStringLiteral("focus %1 0x%2").arg(direction).arg(steps, 4, 16, QLatin1Char('0'));
    }
    void stopContinousCaptureImpl() override { calls << QStringLiteral("stopContinuous"); }
    void stopBulbCaptureImpl() override { calls << QStringLiteral("stopBulb"); }
    void cancelMirrorUpImpl() override { calls << QStringLiteral("cancelMirrorUp"); }
    void changeLvZoomRatioImpl(int index, int amount) override
    {
        calls << QStringLiteral("zoom %1 %2").arg(index).arg(amount);
    }
    void toggleQuickZoomImpl() override { calls << QStringLiteral("quickZoom toggle"); }
    void changeQuickZoomImpl() override { calls << QStringLiteral("quickZoom change"); }
    void focusPointRememberImpl(int index) override { calls << QStringLiteral("focusPoint remember %1").arg(index); }
    void focusPointMoveToImpl(int index) override { calls << QStringLiteral("focusPoint move %1").arg(index); }
    bool setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, quint16 sub) override
    {
        calls << QStringLiteral("write 0x%1 %2 %3")
                     .arg(property->propertyCode(), 4, 16, QLatin1Char('0'))
                     .arg(value.toString())
                     .arg(sub);
        return true;
    }
    bool setPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, bool, quint16 sub) override
    {
        return setDslrPropertyValueImpl(property, value, sub);
    }

private:
    void record(const char* what, bool on)
    {
        calls << QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(on ? 1 : 0);
    }
};

} // namespace camtest
