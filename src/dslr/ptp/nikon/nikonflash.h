#pragma once

#include "ptp/nikon/ptpflashproperty.h"

#include <QString>

// One remote flash that a Nikon camera commands. Its name, group, status and
// whether it can be test-fired come from the properties 0x1001 to 0x1004 of
// its set; each change signal is emitted on every update of its property,
// also when the value stayed the same.
class NikonFlash : public PtpFlashProperty
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(uint flashGroup READ flashGroup NOTIFY flashGroupChanged)
    Q_PROPERTY(uchar status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool canTest READ canTest NOTIFY canTestChanged)
public:
    static constexpr quint8 Source = 2;

    NikonFlash(DslrDeviceBase* device, quint32 id, quint8 source = Source, QObject* parent = nullptr);

    QString name() const;
    uint flashGroup() const;
    uchar status() const;
    bool canTest() const;

    // Fires the flash through the camera (queued to the camera's thread).
    // Nothing happens when the camera is not a Nikon one or has gone.
    Q_INVOKABLE void testFlash();

signals:
    void nameChanged(const QString& name);
    void flashGroupChanged(uint group);
    void statusChanged(uchar status);
    void canTestChanged(bool canTest);

protected:
    void propertyUpdated(PtpProperty* property) override;

private:
    QString m_name;
    quint32 m_flashGroup = 0;
    quint8 m_status = 0;
    bool m_canTest = false;
};
