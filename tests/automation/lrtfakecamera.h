#pragma once
// A camera for the exposure-ramping tests: shutter, ISO and aperture as value
// lists of a Nikon, Canon or other vendor, every write recorded, and writes
// refused on request (the first N, or all) as a camera that is not ready. The
// lists are chosen before initialize(), because the engine binds to them when
// the camera makes it.

#include "fakecamera.h"

#include "device/dslrprofile.h"
#include "device/dslrprofilemanager.h"

#include <QVariantList>

#include <atomic>

struct LrtLists
{
    QVariantList shutter;
    QVariant shutterNow;
    QVariantList iso;
    QVariant isoNow;
    QVariantList aperture;
    QVariant apertureNow;

    // Nikon: a longer time has a higher position; the list ends with the
    // two bulb-like codes a step must never choose.
    static LrtLists nikon()
    {
        LrtLists lists;
        lists.shutter = {0x10FA0u, 0x107D0u, 0x103E8u, 0x101F4u, 0x100FAu, 0x1007Du, 0x1003Cu, 0x1001Eu,
                         0x1000Fu, 0x10008u, 0x10004u, 0x10002u, 0x10001u, 0x20001u, 0x40001u, 0x80001u,
                         0xF0001u, 0x1E0001u, 0xFFFFFFFDu, 0xFFFFFFFFu};
        lists.shutterNow = 0x1003Cu; // 1/60, position 6
        lists.iso = {50u, 100u, 200u, 400u, 800u, 1600u, 3200u, 6400u, 12800u};
        lists.isoNow = 100u; // position 1
        lists.aperture = {140u, 200u, 280u, 400u, 560u, 800u, 1100u, 1600u};
        lists.apertureNow = 400u; // position 3
        return lists;
    }
    // Canon: position 0 of shutter and ISO is an automatic setting; a longer
    // time has a lower position.
    static LrtLists canon()
    {
        LrtLists lists;
        lists.shutter = {0x0Cu, 0x10u, 0x18u, 0x20u, 0x28u, 0x30u, 0x38u, 0x40u, 0x48u, 0x50u, 0x58u, 0x60u,
                         0x68u, 0x70u, 0x78u, 0x80u};
        lists.shutterNow = 0x60u; // position 11
        lists.iso = {0x00u, 0x48u, 0x50u, 0x58u, 0x60u, 0x68u, 0x70u, 0x78u};
        lists.isoNow = 0x48u; // position 1
        lists.aperture = {0x20u, 0x28u, 0x30u, 0x38u, 0x40u, 0x48u, 0x50u};
        lists.apertureNow = 0x30u; // position 2
        return lists;
    }
};

class LrtFakeCamera : public DslrDeviceBase
{
public:
    // Every camera saves its ramping state in a "Last" profile that the
    // next camera of the same serial resumes: tests start without one.
    static void forgetLastProfiles()
    {
        DslrProfile found;
        while (DslrProfileManager::instance()->findProfile(DslrProfile::LrTimelapseProfile, QString(), &found))
            DslrProfileManager::instance()->removeProfile(&found);
    }

    LrtFakeCamera(quint16 vendor, const LrtLists& lists)
        : DslrDeviceBase(new FakeTransport(vendor))
        , m_lists(lists)
    {
    }

    FakeProperty* shutter = nullptr;
    FakeProperty* iso = nullptr;
    FakeProperty* aperture = nullptr;
    // Writes refused from now on: the next `rejectWrites` ones (-1: all).
    std::atomic<int> rejectWrites{0};
    std::atomic<int> releases{0};

    DslrPropertyBase* shutterSpeedProperty() const override { return shutter; }
    DslrPropertyBase* isoProperty() const override { return iso; }
    DslrPropertyBase* apertureProperty() const override { return aperture; }
    double evStepValue() const override { return 1.0 / 3.0; }

    QList<FakeCamera::Write> writes() const
    {
        QMutexLocker locker(&m_lock);
        return m_writes;
    }
    int attempts() const { return m_attempts.load(); }
    int positionOf(const FakeProperty* property) const
    {
        return property->values().indexOf(property->currentValue());
    }

protected:
    bool initializeDevice() override
    {
        shutter = new FakeProperty(this, 0x500D);
        shutter->setEnumeration(m_lists.shutter, m_lists.shutterNow);
        addDslrProperty(shutter);
        iso = new FakeProperty(this, 0x500F);
        iso->setEnumeration(m_lists.iso, m_lists.isoNow);
        addDslrProperty(iso);
        aperture = new FakeProperty(this, 0x5007);
        aperture->setEnumeration(m_lists.aperture, m_lists.apertureNow);
        addDslrProperty(aperture);
        return true;
    }
    bool setPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, bool, quint16) override
    {
        ++m_attempts;
        int reject = rejectWrites.load();
        if (reject < 0)
            return false;
        if (reject > 0) {
            rejectWrites.store(reject - 1);
            return false;
        }
        {
            QMutexLocker locker(&m_lock);
            m_writes.append({property->propertyCode(), value});
        }
        if (auto* fake = dynamic_cast<FakeProperty*>(property))
            fake->setCurrent(value);
        return true;
    }
    bool performCaptureImpl(quint64, bool, bool) override
    {
        ++releases;
        QMetaObject::invokeMethod(
            this, [this] { captureFinished(); }, Qt::QueuedConnection);
        return true;
    }

private:
    LrtLists m_lists;
    mutable QMutex m_lock;
    QList<FakeCamera::Write> m_writes;
    std::atomic<int> m_attempts{0};
};
