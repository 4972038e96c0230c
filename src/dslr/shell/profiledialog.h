#pragma once

#include "shell/uidialogbase.h"

#include <QList>
#include <QPointer>
#include <QStringList>

class DslrDeviceBase;
class DslrProfile;

// The dialog that keeps named sets of one feature's settings for the make of
// the camera that was active when it opened: create, overwrite, apply and
// delete profiles.
class ProfileDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(QStringList profileNames READ profileNames NOTIFY profileNamesChanged)
    Q_PROPERTY(bool isAddingProfile READ isAddingProfile WRITE setIsAddingProfile NOTIFY isAddingProfileChanged)
    Q_PROPERTY(QString profileName READ profileName WRITE setProfileName NOTIFY profileNameChanged)

public:
    ProfileDialog(QObject* parent, int profileType);
    ~ProfileDialog() override;

    QStringList profileNames() const { return m_profileNames; }
    bool isAddingProfile() const { return m_isAddingProfile; }
    QString profileName() const { return m_profileName; }
    // The camera the dialog works on; null once that camera has gone.
    DslrDeviceBase* device() const;

    void setIsAddingProfile(bool isAddingProfile);
    void setProfileName(const QString& profileName);

    void uiLoaded() override;

    Q_INVOKABLE void addProfile();
    Q_INVOKABLE void createNewProfile();
    Q_INVOKABLE void loadProfile(int index);
    Q_INVOKABLE void saveProfile(int index);
    Q_INVOKABLE void deleteProfile(int index);

Q_SIGNALS:
    void profileNamesChanged();
    void isAddingProfileChanged();
    void profileNameChanged();

private:
    void releaseProfiles();
    void onDeviceRemoved(DslrDeviceBase* device);

    // The camera taken at construction. It is forgotten when the device
    // manager removes it, so that an open dialog never reaches a camera
    // that has closed; the guard also covers its deletion.
    QPointer<DslrDeviceBase> m_device;
    quint16 m_vendorId = 0;
    quint16 m_productId = 0;
    const int m_profileType;
    bool m_isAddingProfile = false;
    QString m_profileName;
    QList<DslrProfile*> m_profiles;
    QStringList m_profileNames;
};
