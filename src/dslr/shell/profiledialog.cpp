#include "shell/profiledialog.h"

#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrprofile.h"
#include "device/dslrprofilemanager.h"

#include <QLoggingCategory>
#include <QThread>

Q_LOGGING_CATEGORY(lcProfileDialog, "lq.shell.profiledialog")

namespace {

QString titleForType(int profileType)
{
    switch (profileType) {
    case DslrProfile::BracketingProfile:
        return QStringLiteral("Custom bracketing profiles");
    case DslrProfile::SkyStackingProfile:
        return QStringLiteral("Sky stacking profiles");
    case DslrProfile::LrTimelapseProfile:
        return QStringLiteral("LrTimelapse profiles");
    default:
        return QStringLiteral("Profiles");
    }
}

// Runs a profile operation on the camera's own thread with a copy of the
// profile's header: the dialog may delete its profile object before the
// camera gets to it, and a camera deleted meanwhile drops the call.
template <typename Operation>
void runOnDevice(DslrDeviceBase* device, const DslrProfile* profile, Operation operation)
{
    if (device->thread() == QThread::currentThread()) {
        operation(device, const_cast<DslrProfile*>(profile));
        return;
    }
    const QJsonObject header = profile->toJson();
    QMetaObject::invokeMethod(device, [device, header, operation] {
        DslrProfile copy;
        copy.fromJson(header);
        operation(device, &copy);
    }, Qt::QueuedConnection);
}

} // namespace

ProfileDialog::ProfileDialog(QObject* parent, int profileType)
    : UiDialogBase(parent, QStringLiteral("ProfileDialog.qml"))
    , m_profileType(profileType)
{
    setDialogTitle(titleForType(profileType));
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    m_device = manager->activeDevice();
    if (m_device) {
        // The ids are read once, so the list and new profiles keep the make
        // of the camera the dialog opened for even after it has gone.
        if (DslrCommunicatorBase* communicator = m_device->communicator()) {
            m_vendorId = communicator->usbVendorId();
            m_productId = communicator->usbProductId();
        }
        connect(manager, &DslrDeviceManager::dslrDeviceRemoved, this, &ProfileDialog::onDeviceRemoved);
    }
}

ProfileDialog::~ProfileDialog()
{
    releaseProfiles();
}

DslrDeviceBase* ProfileDialog::device() const
{
    return m_device.data();
}

void ProfileDialog::setIsAddingProfile(bool isAddingProfile)
{
    if (m_isAddingProfile == isAddingProfile)
        return;
    m_isAddingProfile = isAddingProfile;
    emit isAddingProfileChanged();
}

void ProfileDialog::setProfileName(const QString& profileName)
{
    if (m_profileName == profileName)
        return;
    m_profileName = profileName;
    emit profileNameChanged();
}

void ProfileDialog::releaseProfiles()
{
    for (DslrProfile* profile : qAsConst(m_profiles))
        profile->deleteLater();
    m_profiles.clear();
    m_profileNames.clear();
}

void ProfileDialog::onDeviceRemoved(DslrDeviceBase* device)
{
    if (device && device == m_device.data()) {
        qCDebug(lcProfileDialog) << "camera closed while the profile dialog is open";
        m_device.clear();
    }
}

void ProfileDialog::uiLoaded()
{
    releaseProfiles();
    // The make of the camera taken at construction (0 without one), also
    // when that camera has closed since.
    DslrProfileManager::instance()->findProfilesByVendor(static_cast<DslrProfile::ProfileType>(m_profileType),
                                                         m_vendorId, m_profiles);
    for (DslrProfile* profile : qAsConst(m_profiles))
        m_profileNames.append(profile->profileName());
    emit profileNamesChanged();
}

void ProfileDialog::addProfile()
{
    setProfileName(QString());
    setIsAddingProfile(true);
}

void ProfileDialog::createNewProfile()
{
    setIsAddingProfile(false);
    if (m_profileName.isEmpty())
        return;
    DslrDeviceBase* device = m_device.data();
    DslrProfile* profile = DslrProfileManager::instance()->createProfile(
        m_profileName, static_cast<DslrProfile::ProfileType>(m_profileType), device ? m_vendorId : 0,
        device ? m_productId : 0, QString(), false);
    if (!profile)
        return;
    m_profiles.append(profile);
    if (device)
        runOnDevice(device, profile, [](DslrDeviceBase* d, DslrProfile* p) { d->profileSettings(p); });
    m_profileNames.append(profile->profileName());
    emit profileNamesChanged();
}

void ProfileDialog::loadProfile(int index)
{
    if (index >= 0 && index < m_profiles.size() && m_device)
        runOnDevice(m_device.data(), m_profiles.at(index),
                    [](DslrDeviceBase* d, DslrProfile* p) { d->loadProfileSettings(p); });
    closeDialog();
}

void ProfileDialog::saveProfile(int index)
{
    if (index >= 0 && index < m_profiles.size() && m_device)
        runOnDevice(m_device.data(), m_profiles.at(index),
                    [](DslrDeviceBase* d, DslrProfile* p) { d->profileSettings(p); });
}

void ProfileDialog::deleteProfile(int index)
{
    if (index >= 0 && index < m_profiles.size()) {
        DslrProfile* profile = m_profiles.takeAt(index);
        m_profileNames.removeAt(index);
        DslrProfileManager::instance()->removeProfile(profile);
        // Saves of this profile may still wait on the camera's thread; the
        // file goes again behind them, or a late save would write it back.
        if (m_device)
            runOnDevice(m_device.data(), profile, [](DslrDeviceBase*, DslrProfile* p) { p->removeSettingsFile(); });
        profile->deleteLater();
    }
    emit profileNamesChanged();
}

#include "moc_profiledialog.cpp"
