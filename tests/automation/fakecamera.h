#pragma once
// A camera for the automation tests: a Nikon-like USB camera whose shutter
// speed list is a table of exposure times, which records every property write
// and every release, and ends each exposure from its event loop as a driver
// does when the camera reports it. Lens drives and live-view switches are
// recorded too, and `log()` gives everything the camera was asked in order. (No Q_OBJECT: the fakes add no signals,
// and the test folder has no moc step for headers.)

#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrpropertybase.h"

#include <QDateTime>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <cfloat>

class FakeTransport : public DslrCommunicatorBase
{
public:
    explicit FakeTransport(quint16 vendor = 0x04B0) { setUsbIds(vendor, 0x0001); }
    quint8 communicatorType() const override { return COMMUNICATOR_USB; }

protected:
    void startConnection() override {}
    void stopConnection() override {}
    void sendCommand(DslrCommandBase*) override {}
};

class FakeProperty : public DslrPropertyBase
{
public:
    FakeProperty(DslrDeviceBase* device, quint16 code)
        : DslrPropertyBase(device, code, device)
    {
    }
    quint8 propertyKind() const override { return PROPERTY_PTP; }
    void setEnumeration(const QVariantList& values, const QVariant& current)
    {
        QMutexLocker locker(&m_mutex);
        m_formFlag = FormEnumeration;
        m_values = values;
        m_currentValue = current;
    }
    void setCurrent(const QVariant& value)
    {
        QMutexLocker locker(&m_mutex);
        m_currentValue = value;
    }
};

class FakeCamera : public DslrDeviceBase
{
public:
    struct Release
    {
        quint64 bulbTime;
        bool af;
        bool isIntervalCapture;
        QVariant shutter; // the shutter value in force at the release
        qint64 atMs;
    };
    struct Write
    {
        quint16 code;
        QVariant value;
    };

    // Shutter values are positions in this table of seconds; the last entry
    // is the bulb setting.
    static QList<double> shutterTimes()
    {
        return {1 / 4000.0, 1 / 3200.0, 1 / 2500.0, 1 / 2000.0, 1 / 1600.0, 1 / 1250.0, 1 / 1000.0, 1 / 800.0,
                1 / 640.0,  1 / 500.0,  1 / 400.0,  1 / 320.0,  1 / 250.0,  1 / 200.0,  1 / 160.0,  1 / 125.0,
                1 / 100.0,  1 / 80.0,   1 / 60.0,   1 / 50.0,   1 / 40.0,   1 / 30.0,   1 / 25.0,   1 / 20.0,
                1 / 15.0,   1 / 13.0,   1 / 10.0,   1 / 8.0,    1 / 6.0,    1 / 5.0,    1 / 4.0,    0.3,
                0.4,        0.5,        0.6,        0.8,        1.0,        1.3,        1.6,        2.0,
                2.5,        3.0,        4.0,        5.0,        6.0,        8.0,        10.0,       13.0,
                15.0,       20.0,       25.0,       30.0,       DBL_MAX};
    }
    static int indexOf(double seconds)
    {
        const QList<double> times = shutterTimes();
        for (int i = 0; i < times.size(); ++i) {
            if (qAbs(times.at(i) - seconds) < 1e-9)
                return i;
        }
        return -1;
    }

    explicit FakeCamera(quint16 vendor = 0x04B0)
        : DslrDeviceBase(new FakeTransport(vendor))
    {
    }

    FakeProperty* shutter = nullptr;
    FakeProperty* mode = nullptr;
    FakeProperty* iso = nullptr;
    std::atomic<bool> captureOk{true};
    // Releases from this number on fail (0: none fails).
    std::atomic<int> failFromRelease{0};
    std::atomic<double> shutterSeconds{0.0};
    // While set, an exposure lasts until finishHeldExposure().
    std::atomic<bool> holdExposures{false};
    // Property writes from this number on are answered but not taken (0:
    // every write is taken).
    std::atomic<int> ignoreWritesFrom{0};

    void finishHeldExposure()
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                captureFinished();
                notifyCaptureComplete();
            },
            Qt::QueuedConnection);
    }

    QList<Release> releases() const
    {
        QMutexLocker locker(&m_lock);
        return m_releases;
    }
    QList<Write> writes() const
    {
        QMutexLocker locker(&m_lock);
        return m_writes;
    }
    // "write d100=5", "release 0" (the bulb time), "drive 2,75", "lv on".
    QStringList log() const
    {
        QMutexLocker locker(&m_lock);
        return m_log;
    }
    int lensPosition() const { return m_lens.load(); }

    DslrPropertyBase* shutterSpeedProperty() const override { return shutter; }
    DslrPropertyBase* isoProperty() const override { return iso; }
    // The test's camera: public for the tests that set the lens up.
    using DslrDeviceBase::setFocusPointAmount;
    using DslrDeviceBase::setFocusPointStep;
    using DslrDeviceBase::setHasFocusStep;

    double shutterSpeedSeconds() const override { return shutterSeconds.load(); }
    double evStepValue() const override { return 1.0 / 3.0; }
    void formatPropertyValue(DslrPropertyBase* property, const QVariant& value, double& number,
                             QString& text) const override
    {
        number = 0.0;
        text.clear();
        if (property && property->propertyCode() == 0xD100) {
            const QList<double> times = shutterTimes();
            const int index = value.toInt();
            if (index >= 0 && index < times.size()) {
                number = times.at(index);
                text = number >= DBL_MAX ? QStringLiteral("Bulb") : QString::number(number);
            }
        }
    }

protected:
    bool initializeDevice() override
    {
        QVariantList positions;
        for (int i = 0; i < shutterTimes().size(); ++i)
            positions.append(i);
        shutter = new FakeProperty(this, 0xD100);
        shutter->setEnumeration(positions, indexOf(1 / 60.0));
        addDslrProperty(shutter);
        mode = new FakeProperty(this, 0x500E);
        mode->setEnumeration({1, 2, 3, 4}, 1);
        addDslrProperty(mode);
        iso = new FakeProperty(this, 0x500F);
        iso->setEnumeration({100, 200, 400, 800, 1600, 3200, 6400}, 400);
        addDslrProperty(iso);
        return true;
    }
    bool setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, quint16) override
    {
        int number = 0;
        {
            QMutexLocker locker(&m_lock);
            m_writes.append({property->propertyCode(), value});
            m_log.append(QStringLiteral("write %1=%2").arg(property->propertyCode(), 0, 16).arg(value.toString()));
            number = m_writes.size();
        }
        const int ignoreFrom = ignoreWritesFrom.load();
        if (ignoreFrom > 0 && number >= ignoreFrom)
            return true;
        if (auto* fake = dynamic_cast<FakeProperty*>(property))
            fake->setCurrent(value);
        return true;
    }
    bool performCaptureImpl(quint64 bulbTime, bool af, bool isIntervalCapture) override
    {
        int number = 0;
        {
            QMutexLocker locker(&m_lock);
            m_releases.append({bulbTime, af, isIntervalCapture, shutter ? shutter->currentValue() : QVariant(),
                               QDateTime::currentMSecsSinceEpoch()});
            m_log.append(QStringLiteral("release %1").arg(bulbTime));
            number = m_releases.size();
        }
        const int failFrom = failFromRelease.load();
        if (!captureOk.load() || (failFrom > 0 && number >= failFrom))
            return false;
        // The exposure ends when the camera says so, later.
        if (!holdExposures.load())
            finishHeldExposure();
        return true;
    }

    void moveFocusImpl(quint8 direction, quint16 steps) override
    {
        m_lens += direction == 1 ? -int(steps) : int(steps);
        QMutexLocker locker(&m_lock);
        m_log.append(QStringLiteral("drive %1,%2").arg(direction).arg(steps));
    }
    void changeLiveviewModeImpl(bool on) override
    {
        QMutexLocker locker(&m_lock);
        m_log.append(on ? QStringLiteral("lv on") : QStringLiteral("lv off"));
    }

private:
    mutable QMutex m_lock;
    QStringList m_log;
    std::atomic<int> m_lens{0};
    QList<Release> m_releases;
    QList<Write> m_writes;
};
