/*
 * Keeps a profile's header in memory and moves it, with a settings object, to and from JSON.
 * fromJson fills the members through the setters, so a changed value emits its signal, and toJson
 * writes the same keys back. saveSettings puts that header and the settings into one file, while
 * loadSettings returns only the settings part and leaves the members alone. The file's name comes
 * from the profile id, so the id must be in place before settings are loaded, saved or removed.
 */
#include "device/dslrprofile.h"

#include "core/dslruserfile.h"
#include "device/dslrprofilemanager.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcProfiles, "lq.device")
}

namespace {

// A header number that must fit the member; anything else reads as 0.
int headerInteger(const QJsonValue& value, int minimum, int maximum)
{
    if (!value.isDouble())
        return 0;
    // The range is tested on the double, before the cast, because converting a double that does
    // not fit an int is undefined. With a maximum of 0xFFFF, 70000 gives 0 instead of wrapping to
    // 4464. A fraction in range is cut off: 3.9 gives 3.
    const double d = value.toDouble();
    if (!(d >= minimum && d <= maximum))
        return 0;
    return int(d);
}

} // namespace

// A fresh random id gives each new profile a settings file of its own; fromJson replaces it when
// the header carries an id.
DslrProfile::DslrProfile(QObject* parent)
    : QObject(parent)
    , m_profileId(QUuid::createUuid())
    , m_profileName(QStringLiteral("no name"))
{
}

DslrProfile::~DslrProfile() = default;

void DslrProfile::setProfileId(const QUuid& id)
{
    if (m_profileId == id)
        return;
    // From here on settingsFilePath names another file; one saved under the old id is neither
    // moved nor removed.
    m_profileId = id;
    emit profileIdChanged();
}

void DslrProfile::setProfileName(const QString& name)
{
    if (m_profileName == name)
        return;
    m_profileName = name;
    emit profileNameChanged();
}

void DslrProfile::setSerialNo(const QString& serialNo)
{
    if (m_serialNo == serialNo)
        return;
    m_serialNo = serialNo;
    emit serialNoChanged();
}

void DslrProfile::setProfileType(ProfileType type)
{
    if (m_profileType == type)
        return;
    m_profileType = type;
    emit profileTypeChanged();
}

void DslrProfile::setVendorId(quint16 vendorId)
{
    if (m_vendorId == vendorId)
        return;
    m_vendorId = vendorId;
    emit vendorIdChanged();
}

void DslrProfile::setProductId(quint16 productId)
{
    if (m_productId == productId)
        return;
    m_productId = productId;
    emit productIdChanged();
}

void DslrProfile::setIsLast(bool isLast)
{
    if (m_isLast == isLast)
        return;
    m_isLast = isLast;
    emit isLastChanged();
}

void DslrProfile::fromJson(const QJsonObject& header)
{
    // Text that is not a UUID gives the null UUID, not the id held so far.
    if (header.contains(QStringLiteral("id")))
        setProfileId(QUuid(header.value(QStringLiteral("id")).toString()));
    if (header.contains(QStringLiteral("name")))
        setProfileName(header.value(QStringLiteral("name")).toString());
    // The upper bound is the largest int, not the last known type, so an unknown type such as 42
    // is kept and toJson writes it back unchanged.
    if (header.contains(QStringLiteral("type")))
        setProfileType(ProfileType(headerInteger(header.value(QStringLiteral("type")), 0, 0x7FFFFFFF)));
    if (header.contains(QStringLiteral("vendorId")))
        setVendorId(quint16(headerInteger(header.value(QStringLiteral("vendorId")), 0, 0xFFFF)));
    if (header.contains(QStringLiteral("productId")))
        setProductId(quint16(headerInteger(header.value(QStringLiteral("productId")), 0, 0xFFFF)));
    if (header.contains(QStringLiteral("serialNo")))
        setSerialNo(header.value(QStringLiteral("serialNo")).toString());
    // A value that is not a JSON boolean, such as the number 1, counts as false.
    if (header.contains(QStringLiteral("isLast")))
        setIsLast(header.value(QStringLiteral("isLast")).toBool(false));
}

DslrProfile* DslrProfile::createFromJson(const QJsonObject& header)
{
    auto* profile = new DslrProfile(nullptr);
    // Nothing is connected to the new object yet, so the change signals of this first fill reach
    // no one.
    profile->fromJson(header);
    return profile;
}

QJsonObject DslrProfile::toJson() const
{
    QJsonObject header;
    // Written with braces, the same text that settingsFilePath uses for the file name and that
    // fromJson can parse back.
    header.insert(QStringLiteral("id"), m_profileId.toString());
    header.insert(QStringLiteral("name"), m_profileName);
    header.insert(QStringLiteral("type"), int(m_profileType));
    header.insert(QStringLiteral("vendorId"), int(m_vendorId));
    header.insert(QStringLiteral("productId"), int(m_productId));
    header.insert(QStringLiteral("serialNo"), m_serialNo);
    header.insert(QStringLiteral("isLast"), m_isLast);
    return header;
}

QString DslrProfile::settingsFilePath() const
{
    return DslrProfileManager::dataFolder() + QLatin1Char('/') + m_profileId.toString()
           + QStringLiteral(".dat");
}

// Each failure ends in an empty object, so a caller cannot tell a missing file from an unreadable
// one; only the log shows the difference.
QJsonObject DslrProfile::loadSettings() const
{
    const QString path = settingsFilePath();
    // Only a regular file of a bounded size is read, and the open never
    // waits: a pipe or a device put in its place must not hold the camera
    // thread, nor fill the memory.
    QByteArray bytes;
    QString reason;
    switch (DslrUserFile::read(path, DslrUserFile::maxBytes, &bytes, &reason)) {
    case DslrUserFile::ReadOk:
        break;
    case DslrUserFile::ReadMissing:
        // A profile that was created but never saved has no file: that is normal.
        return QJsonObject();
    case DslrUserFile::ReadRefused:
    case DslrUserFile::ReadTooLarge:
    case DslrUserFile::ReadFailed:
        qCWarning(lcProfiles).noquote() << QStringLiteral("Cannot read profile file %1: it %2.").arg(path, reason);
        return QJsonObject();
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON can still have an array at the top, which parses without error, hence the second
    // test.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcProfiles) << "Profile file" << path << "is not a JSON object:" << error.errorString();
        return QJsonObject();
    }
    const QJsonValue settings = doc.object().value(QStringLiteral("settings"));
    // A missing key yields an undefined value, which fails this test as well.
    if (!settings.isObject()) {
        qCWarning(lcProfiles) << "Profile file" << path << "holds no settings object";
        return QJsonObject();
    }
    return settings.toObject();
}

bool DslrProfile::saveSettings(const QJsonObject& settings) const
{
    // The file is built anew from the current header, so settings saved earlier are replaced, not
    // merged: a key absent from the new object is gone.
    QJsonObject content = toJson();
    content.insert(QStringLiteral("settings"), settings);

    const QString path = settingsFilePath();
    QString reason;
    switch (DslrUserFile::write(path, QJsonDocument(content).toJson(QJsonDocument::Indented), &reason)) {
    case DslrUserFile::WriteOk:
        return true;
    case DslrUserFile::WriteRefused:
        qCWarning(lcProfiles).noquote()
            << QStringLiteral("Cannot write profile file %1: it %2; it is left alone and the settings are not saved.")
                   .arg(path, reason);
        return false;
    case DslrUserFile::WriteFailed:
        qCWarning(lcProfiles).noquote() << QStringLiteral("Cannot write profile file %1: it %2.").arg(path, reason);
        return false;
    }
    // Reached only if write returns a value not listed above; it then counts as not saved.
    return false;
}

void DslrProfile::removeSettingsFile() const
{
    const QString path = settingsFilePath();
    QFile file(path);
    // A profile that was never saved has no file, so its absence is no failure and is not logged.
    if (file.exists() && !file.remove())
        qCWarning(lcProfiles) << "Cannot remove profile file" << path << file.errorString();
}
