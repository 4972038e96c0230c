// DslrDeviceBase: the camera's part of the profiles, the settings of its
// sequence engines as one JSON document per profile type, and the camera's
// last-used profiles.

#include "device/dslrdevicebase.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrlrtimelapse.h"
#include "automation/dslrskystacking.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrprofile.h"
#include "device/dslrprofilemanager.h"

#include <QJsonValue>
#include <QLoggingCategory>

// Translates between the sequence engines and the JSON document of a profile. profileDocument and
// applyProfileDocument are the two directions and must agree on the keys and on which engine
// belongs to which profile type. The save and load methods wrap them around a DslrProfile and pass
// on its type and its isLast flag. The last-used profiles take the same path, but are first looked
// up by the camera's serial number, and one is created when saving finds none.
Q_DECLARE_LOGGING_CATEGORY(lcDeviceBase)

// ---------------------------------------------------------------------------
// Per-device settings in profiles

QJsonObject DslrDeviceBase::profileDocument(int profileType, bool isLast) const
{
    // Stays empty when the engine for the type does not exist; the caller still gets a document.
    QJsonObject settings;
    switch (profileType) {
    case DslrProfile::BracketingProfile:
        if (m_customBracketing)
            m_customBracketing->writeSettings(settings);
        break;
    case DslrProfile::SkyStackingProfile:
        if (m_skyStacking)
            m_skyStacking->writeSettings(settings);
        break;
    case DslrProfile::LrTimelapseProfile:
        if (m_lrTimelapse)
            m_lrTimelapse->writeSettings(settings, isLast);
        break;
    case DslrProfile::PatientInfoProfile:
        break;
    default: {
        const bool bracketing = m_customBracketing && m_customBracketing->isEnabled();
        // Written even when false, so that loading the profile can switch the engine off. The
        // engine's own settings follow only when it is enabled, and both engines write into this
        // one object, so their keys must not collide.
        settings.insert(QStringLiteral("bracketingEnabled"), bracketing);
        if (bracketing)
            m_customBracketing->writeSettings(settings);
        const bool sky = m_skyStacking && m_skyStacking->isEnabled();
        settings.insert(QStringLiteral("skyStackingEnabled"), sky);
        if (sky)
            m_skyStacking->writeSettings(settings);
        break;
    }
    }
    return settings;
}

bool DslrDeviceBase::applyProfileDocument(int profileType, const QJsonObject& settings, bool isLast)
{
    switch (profileType) {
    case DslrProfile::BracketingProfile:
        // A missing engine counts as failure here, unlike in the combined document below, where it
        // is passed over.
        return m_customBracketing && m_customBracketing->readSettings(settings);
    case DslrProfile::SkyStackingProfile:
        return m_skyStacking && m_skyStacking->readSettings(settings);
    case DslrProfile::LrTimelapseProfile:
        return m_lrTimelapse && m_lrTimelapse->readSettings(settings, isLast);
    case DslrProfile::PatientInfoProfile:
        // This type has no settings in the device, so there is nothing that could fail.
        return true;
    default:
        break;
    }
    bool ok = true;
    const QJsonValue bracketing = settings.value(QStringLiteral("bracketingEnabled"));
    // A document without the key leaves the engine as it is; a key that holds something other than
    // a bool switches it off.
    if (!bracketing.isUndefined() && m_customBracketing) {
        m_customBracketing->setEnabled(bracketing.toBool(false));
        // Asks the engine again instead of using the flag, so settings are read only if it really
        // is enabled now.
        if (m_customBracketing->isEnabled())
            ok = m_customBracketing->readSettings(settings) && ok;
    }
    const QJsonValue sky = settings.value(QStringLiteral("skyStackingEnabled"));
    if (!sky.isUndefined() && m_skyStacking) {
        m_skyStacking->setEnabled(sky.toBool(false));
        // readSettings stands before ok in the expression, so sky stacking is still read after
        // bracketing has failed, while the failure is kept in the result.
        if (m_skyStacking->isEnabled())
            ok = m_skyStacking->readSettings(settings) && ok;
    }
    return ok;
}

bool DslrDeviceBase::saveProfileSettings(DslrProfile* profile)
{
    if (!profile)
        return false;
    return profile->saveSettings(profileDocument(profile->profileType(), profile->isLast()));
}

bool DslrDeviceBase::profileSettings(DslrProfile* profile)
{
    return saveProfileSettings(profile);
}

bool DslrDeviceBase::loadProfileSettings(DslrProfile* profile)
{
    if (!profile)
        return false;
    return applyProfileDocument(profile->profileType(), profile->loadSettings(), profile->isLast());
}

void DslrDeviceBase::loadLastProfile()
{
    QList<DslrProfile*> profiles;
    DslrProfileManager::instance()->findProfilesBySerialNo(deviceSerial(), profiles);
    for (DslrProfile* profile : qAsConst(profiles)) {
        // One profile that fails is logged and does not keep the others from being applied.
        if (!loadProfileSettings(profile))
            qCDebug(lcDeviceBase) << "last profile not applied, type" << profile->profileType();
        // The profiles in the list belong to this method once found, so each is deleted whether it
        // was applied or not.
        delete profile;
    }
}

void DslrDeviceBase::saveLastProfile(int profileType)
{
    const auto type = static_cast<DslrProfile::ProfileType>(profileType);
    DslrProfileManager* manager = DslrProfileManager::instance();
    // Filled in by findProfile and gone at the end of the method, whereas a created profile lives
    // on the heap and is deleted below.
    DslrProfile found;
    if (manager->findProfile(type, deviceSerial(), &found)) {
        saveProfileSettings(&found);
        return;
    }
    // Without a communicator the new profile is stored with the ids 0; the lookup above goes by
    // type and serial number and does not need them.
    const quint16 vendorId = m_communicator ? m_communicator->usbVendorId() : 0;
    const quint16 productId = m_communicator ? m_communicator->usbProductId() : 0;
    DslrProfile* created =
        manager->createProfile(QStringLiteral("Last"), type, vendorId, productId, deviceSerial(), true);
    if (created)
        saveProfileSettings(created);
    delete created;
}
