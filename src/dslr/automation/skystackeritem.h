#pragma once

#include <QMutex>
#include <QObject>
#include <QVariant>

#include <atomic>

class DslrDeviceBase;

// One row of a sky-stacking sequence: how many exposures with which shutter
// and ISO values (a bulb shutter with its own time), or a pause, and the
// delay after the row. The row lives on its camera's thread with its engine;
// the panel reads and writes it from the GUI thread, so the plain numbers are
// atomic and the two property values are guarded by a mutex.
class SkyStackerItem : public QObject
{
    Q_OBJECT

public:
    // `device` decides which shutter value is its bulb setting.
    SkyStackerItem(DslrDeviceBase* device, const QVariant& shutterValue, const QVariant& isoValue,
                   QObject* parent = nullptr);
    ~SkyStackerItem() override;

    int count() const { return m_count; }
    // Counts below 1 and unchanged values are ignored.
    void setCount(int count);
    QVariant shutterValue() const;
    // Also decides whether the row is shot as bulb exposures.
    void setShutterValue(const QVariant& value);
    QVariant isoValue() const;
    void setIsoValue(const QVariant& value);
    qint64 bulbTime() const { return m_bulbTime; }
    void setBulbTime(qint64 ms);
    qint64 delay() const { return m_delay; }
    void setDelay(qint64 ms);
    bool isPauseItem() const { return m_isPauseItem; }
    void setIsPauseItem(bool pause);
    bool isBulbShutter() const { return m_isBulbShutter; }

Q_SIGNALS:
    void countChanged();
    void shutterValueChanged();
    void isoValueChanged();
    void bulbTimeChanged();
    void isPauseItemChanged();
    void delayChanged();
    void isBulbCaptureChanged();

private:
    DslrDeviceBase* const m_device;
    mutable QMutex m_valueMutex;
    QVariant m_shutterValue;
    QVariant m_isoValue;
    std::atomic<int> m_count{1};
    std::atomic<qint64> m_bulbTime{0};
    std::atomic<qint64> m_delay{0};
    std::atomic<bool> m_isPauseItem{false};
    std::atomic<bool> m_isBulbShutter{false};
};
