#pragma once

#include <QMutex>
#include <QObject>
#include <QVariant>

#include <atomic>

class DslrDeviceBase;

// One row of a sky-stacking sequence: how many exposures with which shutter
// and ISO values (a bulb shutter with its own time), the wait between two of
// its frames, or a timed pause. The row lives on its camera's thread with
// its engine; the panel reads and writes it from the GUI thread, so the
// plain numbers are atomic and the two property values are guarded by a
// mutex.
class SkyStackerItem : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultBulbTime = 30000;

    // `device` decides which shutter value is its bulb setting.
    SkyStackerItem(DslrDeviceBase* device, const QVariant& shutterValue, const QVariant& isoValue,
                   QObject* parent = nullptr);
    ~SkyStackerItem() override;

    // Whether `value` is the bulb setting of a camera of this USB vendor:
    // Canon 12, Nikon 0xFFFFFFFF, Sony the text "bulb"; no other vendor has
    // one a row can choose.
    static bool isBulbShutter(quint16 vendorId, const QVariant& value);

    int count() const { return m_count; }
    // Counts below 1 and unchanged values are ignored.
    void setCount(int count);
    QVariant shutterValue() const;
    // Also decides whether the row is shot as bulb exposures.
    void setShutterValue(const QVariant& value);
    QVariant isoValue() const;
    void setIsoValue(const QVariant& value);
    // The bulb exposure, or the length of a pause row; a time of 0 or below
    // is refused.
    qint64 bulbTime() const { return m_bulbTime; }
    void setBulbTime(qint64 ms);
    // The wait between two frames of the row; below 0 is taken as none.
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
    void isBulbCaptureChanged();
    void isPauseItemChanged();
    void delayChanged();

private:
    quint16 vendorId() const;

    DslrDeviceBase* const m_device;
    mutable QMutex m_valueMutex;
    QVariant m_shutterValue;
    QVariant m_isoValue;
    std::atomic<int> m_count{1};
    std::atomic<qint64> m_bulbTime{DefaultBulbTime};
    std::atomic<qint64> m_delay{0};
    std::atomic<bool> m_isPauseItem{false};
    std::atomic<bool> m_isBulbShutter{false};
};
