#pragma once
// The profile store: the index "profiles.dat" (a JSON array of profile
// headers) in the application-data folder, and the three questions asked of
// it: the last-used settings of a feature for one camera, the profiles a user
// saved for a feature and a vendor, and all last-used profiles of a camera.
//
// Cameras write their last-used profiles from their own threads while the
// GUI thread creates and removes saved ones, so every read-change-write of
// the index holds one lock, and the index is replaced atomically on disk so
// that a crash in the middle of a write cannot lose the other profiles.

#include <QJsonArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include "device/dslrprofile.h"

class DslrProfileManager : public QObject
{
    Q_OBJECT
public:
    explicit DslrProfileManager(QObject* parent = nullptr);
    ~DslrProfileManager() override;

    // Process-wide instance; it lives on the GUI thread even when a camera
    // thread asks for it first.
    static DslrProfileManager* instance();

    // The writable application-data folder, created when missing.
    static QString dataFolder();
    static QString indexFilePath();

    // The index as stored; an empty array when the file is missing or broken.
    QJsonArray loadIndex();
    // Replaces the index file; false when it could not be written.
    bool saveIndex(const QJsonArray& index);

    // Appends a new header with a new random id to the index and returns a
    // profile for it (no parent; the caller owns it). No profile file is
    // written until the profile's first saveSettings.
    DslrProfile* createProfile(const QString& name, DslrProfile::ProfileType type,
                               quint16 vendorId, quint16 productId,
                               const QString& serialNo, bool isLast);
    // Takes the last header with the profile's id out of the index and
    // deletes the profile file. The object stays the caller's.
    void removeProfile(DslrProfile* profile);

    // The first last-used profile of that type and serial number, read into `out`.
    bool findProfile(DslrProfile::ProfileType type, const QString& serialNo, DslrProfile* out);
    // Every last-used profile of the camera, in index order; the caller owns them.
    void findProfilesBySerialNo(const QString& serialNo, QList<DslrProfile*>& profiles);
    // Every saved (not last-used) profile of that type and vendor, in index order.
    void findProfilesByVendor(DslrProfile::ProfileType type, quint16 vendorId,
                              QList<DslrProfile*>& profiles);

private:
    // `writable` turns false when the index exists but could not be read:
    // writing over it would lose its headers.
    QJsonArray loadIndexLocked(bool* writable = nullptr) const;
    bool saveIndexLocked(const QJsonArray& index) const;
    // Moves a broken index aside (`what` says what is wrong with it, for
    // the log) and returns the index rebuilt from the profile files.
    QJsonArray keepAsideAndRebuildLocked(const QString& path, const QString& what, bool* writable) const;
    // The headers of the profile files in the folder, for an index that can
    // no longer be read.
    QJsonArray rebuildIndexLocked() const;

    // Held over every read of the index and over every write, including the
    // whole read-change-write of createProfile and removeProfile.
    QMutex m_mutex;
};
