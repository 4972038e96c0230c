#pragma once
// Support for the calculator tests: a camera made by the test with the USB
// ids, aperture and focal length it chooses, opened through the device
// manager on a thread of its own as discovery opens one; the stored profile
// of a calculator; and the test's locale.

#include "lqtest.h"
#include "camerarun.h"

#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrprofile.h"
#include "device/dslrprofilemanager.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptpproperty.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QSignalSpy>

namespace calcfixtures {

// The classes below add no signals or slots of their own, so they need no
// meta-object: a header of the test folder is not run through moc.

// A transport that moves no bytes but carries the USB ids.
class IdTransport : public DslrCommunicatorBase
{
public:
    IdTransport(quint16 vendorId, quint16 productId) { setUsbIds(vendorId, productId); }
    quint8 communicatorType() const override { return COMMUNICATOR_USB; }

protected:
    void startConnection() override {}
    void stopConnection() override {}
    void sendCommand(DslrCommandBase*) override {}
};

// A property whose value the test turns, on the camera's thread as a driver would.
class DialProperty : public PtpProperty
{
public:
    DialProperty(DslrDeviceBase* device, quint16 code, const QVariant& current)
        : PtpProperty(device, code, device)
    {
        QMutexLocker locker(&m_mutex);
        m_formFlag = FormEnumeration;
        m_values = {current};
        m_currentValue = current;
        m_writable = true;
    }
    void dial(const QVariant& value)
    {
        {
            QMutexLocker locker(&m_mutex);
            m_currentValue = value;
        }
        notifyPropertyChanged();
    }
};

// A camera whose f-number is its aperture property's value in hundredths,
// opened without a session.
class LensCamera : public PtpDeviceBase
{
public:
    LensCamera(quint16 vendorId, quint16 productId, quint16 apertureCode)
        : PtpDeviceBase(new IdTransport(vendorId, productId))
        , m_apertureCode(apertureCode)
    {
    }
    DslrPropertyBase* apertureProperty() const override { return dslrProperty(m_apertureCode); }
    double fNumber() const override
    {
        DslrPropertyBase* p = apertureProperty();
        return p ? p->currentValue().toDouble() / 100 : 0;
    }

protected:
    bool initializeDevice() override { return true; }
    void closeDeviceImpl() override {}
    void pollEvents() override {}

private:
    const quint16 m_apertureCode;
};

// Opens the camera through the device manager and waits until it is active.
inline LensCamera* openCamera(quint16 vendorId, quint16 productId, quint16 apertureCode = 0x5007,
                              quint32 fNumber100 = 800, quint32 focal100 = 2400)
{
    auto* camera = new LensCamera(vendorId, productId, apertureCode);
    camera->addDslrProperty(new DialProperty(camera, apertureCode, fNumber100));
    camera->addDslrProperty(new DialProperty(camera, 0x5008, focal100));
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    lqtest::placeOnWorker(camera);
    if (!lqtest::handToManager(manager, camera))
        return nullptr;
    if (!lqtest::waitFor([&] { return manager->activeDevice() == camera; }, lqtest::scaled(5000), "camera active"))
        return nullptr;
    return camera;
}

// Turns one of the camera's properties on the camera's thread.
inline void dial(LensCamera* camera, quint16 code, const QVariant& value)
{
    auto* property = static_cast<DialProperty*>(camera->dslrProperty(code));
    QMetaObject::invokeMethod(property, [property, value] { property->dial(value); }, Qt::QueuedConnection);
}

// Closes every camera and waits until the manager has removed them.
inline bool closeCameras()
{
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    manager->closeAllDevices();
    return lqtest::waitFor([&] { return manager->devicesCount() == 0; }, lqtest::scaled(5000), "cameras closed");
}

// The settings stored for a calculator, with its profile's name.
inline QJsonObject storedSettings(DslrProfile::ProfileType type, QString* name = nullptr)
{
    DslrProfile profile;
    if (!DslrProfileManager::instance()->findProfile(type, QStringLiteral("0"), &profile))
        return QJsonObject();
    if (name)
        *name = profile.profileName();
    return profile.loadSettings();
}

inline void store(DslrProfile::ProfileType type, const QJsonObject& settings)
{
    DslrProfile found;
    if (DslrProfileManager::instance()->findProfile(type, QStringLiteral("0"), &found)) {
        found.saveSettings(settings);
        return;
    }
    QScopedPointer<DslrProfile> made(
        DslrProfileManager::instance()->createProfile(QStringLiteral("t"), type, 0, 0, QStringLiteral("0"), true));
    made->saveSettings(settings);
}

inline void forget(DslrProfile::ProfileType type)
{
    DslrProfile found;
    while (DslrProfileManager::instance()->findProfile(type, QStringLiteral("0"), &found))
        DslrProfileManager::instance()->removeProfile(&found);
}

// Runs one test function of this executable again in a child process with
// LC_ALL set to `locale`, so that the system locale is that one from the
// start; the child's output is shown when it fails.
inline bool runInLocale(const QString& function, const QByteArray& locale)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
    env.insert(QStringLiteral("LQ_LOCALE_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {function});
    if (!child.waitForFinished(lqtest::scaled(60000))) {
        child.kill();
        child.waitForFinished();
        qWarning("the child run did not end");
        return false;
    }
    const bool ok = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (!ok)
        qWarning("%s", child.readAll().constData());
    return ok;
}

inline bool isLocaleChild()
{
    return qEnvironmentVariableIsSet("LQ_LOCALE_CHILD");
}

// For initTestCase(): the texts are compared in US English, except in the
// child run that has its own locale.
inline void useTestLocale()
{
    if (!isLocaleChild())
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// A number as the dialogs write it in the test's locale.
inline QString n(double value, int decimals)
{
    return QLocale().toString(value, 'f', decimals);
}

// A calculator whose view has loaded, with nothing stored and no camera
// unless the test made them first.
template <class Dialog>
Dialog* loaded()
{
    auto* dialog = new Dialog(nullptr);
    dialog->uiLoaded();
    return dialog;
}

} // namespace calcfixtures
