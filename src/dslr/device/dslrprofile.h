#pragma once
// A named set of settings of one feature, stored as a JSON object in a file
// of its own ("{uuid}.dat" in the application-data folder) together with the
// header that says what it is for. The header also stands in the index
// "profiles.dat" that DslrProfileManager keeps.

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>

class DslrProfile : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUuid profileId READ profileId WRITE setProfileId NOTIFY profileIdChanged)
    Q_PROPERTY(QString profileName READ profileName WRITE setProfileName NOTIFY profileNameChanged)
    Q_PROPERTY(ProfileType profileType READ profileType WRITE setProfileType NOTIFY profileTypeChanged)
    Q_PROPERTY(quint16 vendorId READ vendorId WRITE setVendorId NOTIFY vendorIdChanged)
    Q_PROPERTY(quint16 productId READ productId WRITE setProductId NOTIFY productIdChanged)
    Q_PROPERTY(bool isLast READ isLast WRITE setIsLast NOTIFY isLastChanged)
    Q_PROPERTY(QString serialNo READ serialNo WRITE setSerialNo NOTIFY serialNoChanged)

public:
    // Fixed to int: a header from another version may carry a type this one
    // does not know, and it must be kept as it is.
    enum ProfileType : int {
        GeneralProfile = 0,
        DeviceProfile = 1,
        BracketingProfile = 2,
        SkyStackingProfile = 3,
        LrTimelapseProfile = 4,
        DOFProfile = 5,
        Rule600Profile = 6,
        PatientInfoProfile = 7,
        ImgGalleryProfile = 8,
    };
    Q_ENUM(ProfileType)

    explicit DslrProfile(QObject* parent = nullptr);
    ~DslrProfile() override;

    QUuid profileId() const { return m_profileId; }
    QString profileName() const { return m_profileName; }
    QString serialNo() const { return m_serialNo; }
    ProfileType profileType() const { return m_profileType; }
    quint16 vendorId() const { return m_vendorId; }
    quint16 productId() const { return m_productId; }
    bool isLast() const { return m_isLast; }

    void setProfileId(const QUuid& id);
    void setProfileName(const QString& name);
    void setSerialNo(const QString& serialNo);
    void setProfileType(ProfileType type);
    void setVendorId(quint16 vendorId);
    void setProductId(quint16 productId);
    void setIsLast(bool isLast);

    // Takes every header key that is present; absent keys leave their member.
    void fromJson(const QJsonObject& header);
    // A new profile without parent, filled from the header; the caller owns it.
    static DslrProfile* createFromJson(const QJsonObject& header);
    // The seven header keys of the members.
    QJsonObject toJson() const;

    // The "settings" object of the profile file; empty when the file is
    // missing or does not hold a settings object.
    QJsonObject loadSettings() const;
    // Rewrites the profile file with the current header and `settings`.
    // The index is not touched.
    bool saveSettings(const QJsonObject& settings) const;
    void removeSettingsFile() const;

    // "{uuid}.dat" inside the application-data folder.
    QString settingsFilePath() const;

signals:
    void profileIdChanged();
    void profileNameChanged();
    void profileTypeChanged();
    void vendorIdChanged();
    void productIdChanged();
    void isLastChanged();
    void serialNoChanged();

private:
    QUuid m_profileId;
    QString m_profileName;
    QString m_serialNo;
    ProfileType m_profileType = GeneralProfile;
    quint16 m_vendorId = 0;
    quint16 m_productId = 0;
    bool m_isLast = false;
};
