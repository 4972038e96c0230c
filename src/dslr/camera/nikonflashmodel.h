#pragma once

#include "shell/uibuttonbase.h"

#include <QPointer>
#include <QString>

class DslrDeviceButtons;
class NikonFlash;

// One remote flash of a Nikon camera's wireless flash system, for the
// wireless-flash dialog: its name with its id, whether it can be test-fired,
// and the test firing.
//
// The flash belongs to the camera, which deletes it when the flash leaves
// (0xC121) or the camera closes: it is held through a guard and checked on
// every read.
class NikonFlashModel : public UiButtonBase
{
    Q_OBJECT
    Q_PROPERTY(QString flashName READ flashName NOTIFY flashNameChanged)
    Q_PROPERTY(bool canTest READ canTest NOTIFY canTestChanged)

public:
    // The parent is the window (the button model's screen manager).
    NikonFlashModel(QObject* parent, DslrDeviceButtons* deviceButtons, NikonFlash* flash);
    ~NikonFlashModel() override;

    // "<name> <id>", the name "Flash" when the camera gave a blank one;
    // empty once the flash is gone.
    QString flashName() const;
    bool canTest() const;
    NikonFlash* flash() const;

    // Fires the flash through the camera, whatever canTest says.
    Q_INVOKABLE void testFlash();

    static QString flashName(const QString& name, quint32 id);

Q_SIGNALS:
    void flashNameChanged();
    void canTestChanged();

private:
    QPointer<DslrDeviceButtons> m_deviceButtons;
    QPointer<NikonFlash> m_flash;
};
