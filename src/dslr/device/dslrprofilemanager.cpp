#include "device/dslrprofilemanager.h"

#include "core/dslruserfile.h"
#include "core/singleton.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QUuid>

namespace {
Q_LOGGING_CATEGORY(lcProfiles, "lq.device")
}

namespace {

const QString kIndexFileName = QStringLiteral("profiles.dat");

bool isProfileFileName(const QString& name)
{
    // "{uuid}.dat": 38 characters of id and the suffix.
    return name.size() == 42 && name.endsWith(QLatin1String(".dat"))
           && !QUuid(name.left(38)).isNull();
}

QJsonValue typeValue(DslrProfile::ProfileType type)
{
    return QJsonValue(int(type));
}

} // namespace

DslrProfileManager::DslrProfileManager(QObject* parent)
    : QObject(parent)
{
}

DslrProfileManager::~DslrProfileManager() = default;

DslrProfileManager* DslrProfileManager::instance()
{
    return SingletonHolder<DslrProfileManager>::instance([](DslrProfileManager* p) {
        // The first caller may be a camera thread; the store still belongs
        // to the GUI thread.
        if (QCoreApplication* app = QCoreApplication::instance())
            p->moveToThread(app->thread());
    });
}

QString DslrProfileManager::dataFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return folder;
}

QString DslrProfileManager::indexFilePath()
{
    return dataFolder() + QLatin1Char('/') + kIndexFileName;
}

QJsonArray DslrProfileManager::loadIndex()
{
    QMutexLocker locker(&m_mutex);
    return loadIndexLocked();
}

bool DslrProfileManager::saveIndex(const QJsonArray& index)
{
    QMutexLocker locker(&m_mutex);
    return saveIndexLocked(index);
}

QJsonArray DslrProfileManager::loadIndexLocked(bool* writable) const
{
    if (writable)
        *writable = true;
    const QString path = indexFilePath();
    // Only a regular file of a bounded size is read, and the open never
    // waits: the index is read on the cameras' threads too.
    QByteArray bytes;
    QString reason;
    switch (DslrUserFile::read(path, DslrUserFile::maxBytes, &bytes, &reason)) {
    case DslrUserFile::ReadMissing:
        return QJsonArray();
    case DslrUserFile::ReadOk:
        break;
    case DslrUserFile::ReadRefused:
        // Not the program's to read or replace: the store works without an
        // index until the user puts a file back.
        qCWarning(lcProfiles).noquote()
            << QStringLiteral("The profile index %1 %2; it is left alone and no profile is stored in it.")
                   .arg(path, reason);
        if (writable)
            *writable = false;
        return QJsonArray();
    case DslrUserFile::ReadFailed:
        // The index is there but cannot be read just now: writing over it
        // would throw its headers away.
        qCWarning(lcProfiles).noquote() << QStringLiteral("Cannot read the profile index %1: it %2.").arg(path, reason);
        if (writable)
            *writable = false;
        return QJsonArray();
    case DslrUserFile::ReadTooLarge:
        // No set of real profiles comes near the limit: whatever it holds,
        // it is not an index the program wrote.
        return keepAsideAndRebuildLocked(path, QStringLiteral("%1 %2").arg(path, reason), writable);
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && doc.isArray())
        return doc.array();
    if (bytes.isEmpty()) {
        // Nothing to keep: the headers come back from the profile files.
        qCWarning(lcProfiles).noquote()
            << QStringLiteral("The profile index %1 is not a JSON array (it is empty); it is rebuilt from the "
                              "profile files.").arg(path);
        const QJsonArray rebuilt = rebuildIndexLocked();
        saveIndexLocked(rebuilt);
        return rebuilt;
    }
    return keepAsideAndRebuildLocked(
        path, QStringLiteral("%1 is not a JSON array (%2)").arg(path, error.errorString()), writable);
}

QJsonArray DslrProfileManager::keepAsideAndRebuildLocked(const QString& path, const QString& what,
                                                         bool* writable) const
{
    // A broken index would otherwise be replaced by the next write with only
    // the new header, losing every other profile. Keep the broken file aside
    // and rebuild the headers from the profile files, which carry their own,
    // then store the rebuilt index so this happens once.
    const QString aside = DslrUserFile::keepAside(path);
    if (aside.isEmpty()) {
        qCWarning(lcProfiles).noquote()
            << QStringLiteral("The profile index %1 and cannot be moved aside; it is left as it is and the "
                              "profiles are read from the profile files.").arg(what);
        if (writable)
            *writable = false;
        return rebuildIndexLocked();
    }
    qCWarning(lcProfiles).noquote()
        << QStringLiteral("The profile index %1; it is kept as %2 and rebuilt from the profile files.")
               .arg(what, aside);
    const QJsonArray rebuilt = rebuildIndexLocked();
    saveIndexLocked(rebuilt);
    return rebuilt;
}

QJsonArray DslrProfileManager::rebuildIndexLocked() const
{
    static const QStringList headerKeys = {
        QStringLiteral("id"),       QStringLiteral("name"),     QStringLiteral("type"),
        QStringLiteral("vendorId"), QStringLiteral("productId"), QStringLiteral("serialNo"),
        QStringLiteral("isLast"),
    };
    QJsonArray index;
    QDir dir(dataFolder());
    const QStringList names = dir.entryList({QStringLiteral("*.dat")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (!isProfileFileName(name))
            continue;
        // Read under the same rules as a profile's own read; a file that
        // fails them is simply not a profile here.
        QByteArray bytes;
        QString reason;
        if (DslrUserFile::read(dir.filePath(name), DslrUserFile::maxBytes, &bytes, &reason) != DslrUserFile::ReadOk)
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        if (!doc.isObject())
            continue;
        const QJsonObject content = doc.object();
        // Only a file whose own id matches its name is taken as that profile.
        if (QUuid(content.value(QStringLiteral("id")).toString()) != QUuid(name.left(38)))
            continue;
        QJsonObject header;
        for (const QString& key : headerKeys) {
            if (content.contains(key))
                header.insert(key, content.value(key));
        }
        index.append(header);
    }
    return index;
}

bool DslrProfileManager::saveIndexLocked(const QJsonArray& index) const
{
    const QString path = indexFilePath();
    QString reason;
    switch (DslrUserFile::write(path, QJsonDocument(index).toJson(QJsonDocument::Indented), &reason)) {
    case DslrUserFile::WriteOk:
        return true;
    case DslrUserFile::WriteRefused:
        qCWarning(lcProfiles).noquote()
            << QStringLiteral("The profile index %1 %2; it is left alone and no profile is stored in it.")
                   .arg(path, reason);
        return false;
    case DslrUserFile::WriteFailed:
        qCWarning(lcProfiles).noquote() << QStringLiteral("Cannot write the profile index %1: it %2.").arg(path, reason);
        return false;
    }
    return false;
}

DslrProfile* DslrProfileManager::createProfile(const QString& name, DslrProfile::ProfileType type,
                                               quint16 vendorId, quint16 productId,
                                               const QString& serialNo, bool isLast)
{
    QJsonObject header;
    header.insert(QStringLiteral("id"), QUuid::createUuid().toString());
    header.insert(QStringLiteral("name"), name);
    header.insert(QStringLiteral("type"), int(type));
    header.insert(QStringLiteral("vendorId"), int(vendorId));
    header.insert(QStringLiteral("productId"), int(productId));
    header.insert(QStringLiteral("serialNo"), serialNo);
    header.insert(QStringLiteral("isLast"), isLast);

    {
        // One lock over the read, the change and the write: two cameras
        // saving at once must not drop each other's header.
        QMutexLocker locker(&m_mutex);
        bool writable = true;
        QJsonArray index = loadIndexLocked(&writable);
        index.append(header);
        if (writable)
            saveIndexLocked(index);
    }
    return DslrProfile::createFromJson(header);
}

void DslrProfileManager::removeProfile(DslrProfile* profile)
{
    if (!profile)
        return;
    const QString id = profile->profileId().toString();
    {
        QMutexLocker locker(&m_mutex);
        bool writable = true;
        QJsonArray index = loadIndexLocked(&writable);
        for (int i = index.size() - 1; i >= 0; --i) {
            if (index.at(i).toObject().value(QStringLiteral("id")).toString() == id) {
                index.removeAt(i);
                break;
            }
        }
        if (writable)
            saveIndexLocked(index);
    }
    profile->removeSettingsFile();
}

bool DslrProfileManager::findProfile(DslrProfile::ProfileType type, const QString& serialNo,
                                     DslrProfile* out)
{
    const QJsonArray index = loadIndex();
    for (const QJsonValue& v : index) {
        if (!v.isObject())
            continue;
        const QJsonObject header = v.toObject();
        if (header.value(QStringLiteral("type")) == typeValue(type)
            && header.value(QStringLiteral("serialNo")).toString() == serialNo
            && header.value(QStringLiteral("isLast")).toBool(false)) {
            if (out)
                out->fromJson(header);
            return true;
        }
    }
    return false;
}

void DslrProfileManager::findProfilesBySerialNo(const QString& serialNo,
                                                QList<DslrProfile*>& profiles)
{
    const QJsonArray index = loadIndex();
    for (const QJsonValue& v : index) {
        if (!v.isObject())
            continue;
        const QJsonObject header = v.toObject();
        if (header.value(QStringLiteral("serialNo")).toString() == serialNo
            && header.value(QStringLiteral("isLast")).toBool(false))
            profiles.append(DslrProfile::createFromJson(header));
    }
}

void DslrProfileManager::findProfilesByVendor(DslrProfile::ProfileType type, quint16 vendorId,
                                              QList<DslrProfile*>& profiles)
{
    const QJsonArray index = loadIndex();
    for (const QJsonValue& v : index) {
        if (!v.isObject())
            continue;
        const QJsonObject header = v.toObject();
        if (header.value(QStringLiteral("type")) == typeValue(type)
            && header.value(QStringLiteral("vendorId")) == QJsonValue(int(vendorId))
            && !header.value(QStringLiteral("isLast")).toBool(false))
            profiles.append(DslrProfile::createFromJson(header));
    }
}
