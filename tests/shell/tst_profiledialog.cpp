#include "../qml/qmlharness.h"
#include "camerarun.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdeviceitem.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrprofile.h"
#include "device/dslrprofilemanager.h"
#include "shell/profiledialog.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQmlContext>
#include <QSemaphore>
#include <QSignalSpy>

namespace {

// A camera that opens at once, on a thread of its own like the real ones.
// It has no transport, so its USB vendor id is 0.
class QuietDevice : public DslrDeviceBase
{
    Q_OBJECT
public:
    QuietDevice()
        : DslrDeviceBase(nullptr)
    {
    }

protected:
    bool initializeDevice() override { return true; }
};

} // namespace

// The profile dialog's model on a temporary data folder (the test's own
// HOME): the listed profiles, creating, saving, loading and deleting, and a
// camera that closes while the dialog is open.
class TestProfileDialog : public QObject
{
    Q_OBJECT

private:
    QObject m_owner; // stands in for the opening screen's model
    QPointer<QuietDevice> m_device;

    void openCamera()
    {
        DslrDeviceManager* manager = DslrDeviceManager::instance();
        auto* device = new QuietDevice;
        lqtest::placeOnWorker(device);
        m_device = device;
        QVERIFY(lqtest::handToManager(manager, device));
        QVERIFY(lqtest::waitFor([&] { return manager->activeDevice() == device; }, lqtest::scaled(5000),
                                "camera active"));
    }

    void closeCamera()
    {
        DslrDeviceManager* manager = DslrDeviceManager::instance();
        QSignalSpy removed(manager, &DslrDeviceManager::dslrDeviceRemoved);
        QVERIFY(!manager->deviceItems().isEmpty());
        manager->closeDevice(manager->deviceItems().first());
        QVERIFY(lqtest::waitFor([&] { return removed.count() == 1; }, lqtest::scaled(5000), "camera removed"));
        QVERIFY(lqtest::waitFor([&] { return m_device.isNull(); }, lqtest::scaled(5000), "camera deleted"));
    }

    static DslrProfile* store(const QString& name, DslrProfile::ProfileType type, quint16 vendorId, bool isLast)
    {
        return DslrProfileManager::instance()->createProfile(name, type, vendorId, 1, QStringLiteral("SN1"), isLast);
    }

    static bool settingsFileExists(ProfileDialog& dialog, int index)
    {
        QList<DslrProfile*> profiles;
        DslrProfileManager::instance()->findProfilesByVendor(DslrProfile::SkyStackingProfile, 0, profiles);
        const QString wanted = dialog.profileNames().value(index);
        bool exists = false;
        int seen = 0;
        for (DslrProfile* profile : qAsConst(profiles)) {
            if (profile->profileName() == wanted && seen++ == 0)
                exists = QFile::exists(profile->settingsFilePath());
            delete profile;
        }
        return exists;
    }

private Q_SLOTS:
    void init()
    {
        // A fresh data folder for every case.
        QDir(DslrProfileManager::dataFolder()).removeRecursively();
        QDir().mkpath(DslrProfileManager::dataFolder());
    }

    void cleanup()
    {
        if (m_device)
            closeCamera();
        DslrDeviceManager::dropInstance();
    }

    void titleByType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("title");
        QTest::newRow("bracketing") << 2 << "Custom bracketing profiles";
        QTest::newRow("sky stacking") << 3 << "Sky stacking profiles";
        QTest::newRow("LrTimelapse") << 4 << "LrTimelapse profiles";
        QTest::newRow("other") << 7 << "Profiles";
    }

    void titleByType()
    {
        QFETCH(int, type);
        QFETCH(QString, title);
        ProfileDialog dialog(&m_owner, type);
        QCOMPARE(dialog.dialogTitle(), title);
        QCOMPARE(dialog.uiPath(), QStringLiteral("ProfileDialog.qml"));
    }

    void listsOnlyTypeAndMake()
    {
        openCamera();
        delete store(QStringLiteral("Night"), DslrProfile::SkyStackingProfile, 0, false);
        delete store(QStringLiteral("Other make"), DslrProfile::SkyStackingProfile, 0x04a9, false);
        delete store(QStringLiteral("Brackets"), DslrProfile::BracketingProfile, 0, false);
        delete store(QStringLiteral("Last"), DslrProfile::SkyStackingProfile, 0, true);
        delete store(QStringLiteral("Milky way"), DslrProfile::SkyStackingProfile, 0, false);

        ProfileDialog dialog(&m_owner, DslrProfile::SkyStackingProfile);
        QCOMPARE(dialog.device(), m_device.data());
        QSignalSpy names(&dialog, &ProfileDialog::profileNamesChanged);
        dialog.uiLoaded();
        QCOMPARE(names.count(), 1);
        QCOMPARE(dialog.profileNames(), (QStringList{ "Night", "Milky way" }));
        // Reloading gives the same list, not a doubled one.
        dialog.uiLoaded();
        QCOMPARE(dialog.profileNames(), (QStringList{ "Night", "Milky way" }));
    }

    void createSaveLoadDelete()
    {
        openCamera();
        ProfileDialog dialog(&m_owner, DslrProfile::SkyStackingProfile);
        dialog.uiLoaded();
        QVERIFY(dialog.profileNames().isEmpty());

        // "New profile" empties the name also after a cancelled entry.
        dialog.addProfile();
        dialog.setProfileName(QStringLiteral("left over"));
        dialog.setIsAddingProfile(false);
        dialog.addProfile();
        QVERIFY(dialog.profileName().isEmpty());
        QVERIFY(dialog.isAddingProfile());

        // An empty name only hides the entry row.
        QSignalSpy names(&dialog, &ProfileDialog::profileNamesChanged);
        dialog.createNewProfile();
        QVERIFY(!dialog.isAddingProfile());
        QCOMPARE(names.count(), 0);

        for (int i = 0; i < 2; ++i) {
            dialog.addProfile();
            dialog.setProfileName(QStringLiteral("Same"));
            dialog.createNewProfile();
        }
        QCOMPARE(dialog.profileNames(), (QStringList{ "Same", "Same" }));
        // The camera wrote its settings into the new profile on its thread.
        QVERIFY(lqtest::waitFor([&] { return settingsFileExists(dialog, 0); }, lqtest::scaled(5000),
                                "settings written"));

        // A second dialog finds both in the store.
        {
            ProfileDialog other(&m_owner, DslrProfile::SkyStackingProfile);
            other.uiLoaded();
            QCOMPARE(other.profileNames(), (QStringList{ "Same", "Same" }));
        }

        // Save keeps the dialog open and the list as it is.
        QSignalSpy closing(&dialog, &UiDialogBase::doCloseDialog);
        dialog.saveProfile(1);
        dialog.saveProfile(5);
        dialog.saveProfile(-1);
        QCOMPARE(closing.count(), 0);
        QCOMPARE(dialog.profileNames().size(), 2);

        // Load closes the dialog, also for an index outside the list.
        dialog.loadProfile(0);
        QCOMPARE(closing.count(), 1);
        dialog.loadProfile(9);
        QCOMPARE(closing.count(), 2);

        // The camera writes what create and save asked for on its own
        // thread, in order; a write still queued would put a file back after
        // the delete below. Let it finish first.
        QVERIFY(QMetaObject::invokeMethod(m_device.data(), [] {}, Qt::BlockingQueuedConnection));

        // Delete drops the row, the index entry and the file.
        dialog.deleteProfile(7);
        QCOMPARE(dialog.profileNames().size(), 2);
        dialog.deleteProfile(0);
        dialog.deleteProfile(0);
        QVERIFY(dialog.profileNames().isEmpty());
        QList<DslrProfile*> left;
        DslrProfileManager::instance()->findProfilesByVendor(DslrProfile::SkyStackingProfile, 0, left);
        QCOMPARE(left.size(), 0);
        const QStringList files = QDir(DslrProfileManager::dataFolder()).entryList({ "{*}.dat" }, QDir::Files);
        QVERIFY2(files.isEmpty(), qPrintable(files.join(',')));
    }

    // A save still queued on the camera's thread when the profile is deleted
    // must not write the file back afterwards.
    void deleteBehindQueuedSaves()
    {
        openCamera();
        ProfileDialog dialog(&m_owner, DslrProfile::SkyStackingProfile);
        dialog.uiLoaded();
        dialog.addProfile();
        dialog.setProfileName(QStringLiteral("Busy camera"));
        dialog.createNewProfile();
        QVERIFY(QMetaObject::invokeMethod(m_device.data(), [] {}, Qt::BlockingQueuedConnection));
        QVERIFY(settingsFileExists(dialog, 0));

        // Hold the camera's thread so the saves queue up behind it.
        QSemaphore held, release;
        QMetaObject::invokeMethod(m_device.data(), [&] { held.release(); release.acquire(); }, Qt::QueuedConnection);
        QVERIFY(held.tryAcquire(1, lqtest::scaled(5000)));
        dialog.saveProfile(0);
        dialog.saveProfile(0);
        dialog.deleteProfile(0);
        release.release();
        QVERIFY(QMetaObject::invokeMethod(m_device.data(), [] {}, Qt::BlockingQueuedConnection));

        const QStringList files = QDir(DslrProfileManager::dataFolder()).entryList({ "{*}.dat" }, QDir::Files);
        QVERIFY2(files.isEmpty(), qPrintable(files.join(',')));
    }

    void withoutCameraNothingReachesOne()
    {
        DslrDeviceManager::instance();
        ProfileDialog dialog(&m_owner, DslrProfile::SkyStackingProfile);
        QVERIFY(!dialog.device());
        dialog.uiLoaded();
        dialog.addProfile();
        dialog.setProfileName(QStringLiteral("Offline"));
        dialog.createNewProfile();
        QCOMPARE(dialog.profileNames(), QStringList{ "Offline" });
        dialog.saveProfile(0);
        QTest::qWait(50);
        QVERIFY(!settingsFileExists(dialog, 0));
    }

    // The view in a shown window, driven by mouse and keyboard: "New
    // profile" opens the name row, its Save adds the profile to the list, a
    // row's Save keeps the dialog, the bin deletes the row, and a click on a
    // row loads it and closes the dialog.
    void viewDrivesTheModel()
    {
        DslrDeviceManager::instance();
        delete store(QStringLiteral("Night"), DslrProfile::SkyStackingProfile, 0, false);
        delete store(QStringLiteral("Milky way"), DslrProfile::SkyStackingProfile, 0, false);
        qmlharness::Window window;
        QVERIFY(window.ready());
        lqtest::QmlWarnings warnings(&window.engine());
        QPointer<ProfileDialog> model(new ProfileDialog(nullptr, DslrProfile::SkyStackingProfile));
        QQmlComponent component(&window.engine(), QUrl(QStringLiteral("qrc:/qml/qml/dialog/ProfileDialog.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        QPointer<QQuickItem> view(qobject_cast<QQuickItem*>(component.beginCreate(qmlContext(window.root()))));
        QVERIFY(view);
        view->setProperty("dialogModel", QVariant::fromValue<QObject*>(model));
        view->setParentItem(window.root());
        QQmlEngine::setObjectOwnership(view, QQmlEngine::JavaScriptOwnership);
        component.completeCreate();
        QVERIFY(lqtest::waitForLayout(&window.window()));
        auto named = [&](const QString& name) { return lqtest::findNamed(view, name); };
        auto click = [&](QQuickItem* item) {
            QVERIFY(item && item->isVisible());
            QVERIFY(lqtest::waitForLayout(&window.window()));
            QTest::mouseClick(&window.window(), Qt::LeftButton, Qt::NoModifier, qmlharness::Window::centre(item));
        };
        auto rowTexts = [&] {
            QStringList texts;
            for (int i = 0; QQuickItem* row = named(QStringLiteral("profileRow%1").arg(i)); ++i) {
                QQuickItem* label = lqtest::findItem(row, [](QQuickItem* item) {
                    return item->property("elide").isValid() && !item->property("text").toString().isEmpty();
                });
                texts << (label ? label->property("text").toString() : QString());
            }
            return texts;
        };
        QCOMPARE(rowTexts(), (QStringList{"Night", "Milky way"}));
        QVERIFY(!named(QStringLiteral("profileNameInput"))->isVisible());

        click(named(QStringLiteral("newProfileButton")));
        QVERIFY(model->isAddingProfile());
        QVERIFY(named(QStringLiteral("profileNameInput"))->isVisible());
        QVERIFY(!named(QStringLiteral("newProfileButton"))->isVisible());
        click(named(QStringLiteral("profileNameInput")));
        for (const char c : {'S', 'u', 'n', 'r', 'i', 's', 'e'})
            QTest::keyClick(&window.window(), c);
        QCOMPARE(model->profileName(), QStringLiteral("Sunrise"));
        click(named(QStringLiteral("saveNewButton")));
        QVERIFY(!model->isAddingProfile());
        QVERIFY(named(QStringLiteral("newProfileButton"))->isVisible());
        QVERIFY(lqtest::waitFor([&] { return rowTexts().size() == 3; }, lqtest::scaled(5000), "the new row"));
        QCOMPARE(rowTexts(), (QStringList{"Night", "Milky way", "Sunrise"}));
        QVERIFY(lqtest::waitForLayout(&window.window()));
        QVERIFY(window.window().grabWindow().save(lqtest::screenshotPath(QStringLiteral("profile-dialog.png"))));

        // A row's Save keeps the dialog open and the list as it is.
        click(named(QStringLiteral("saveButton1")));
        QVERIFY(view);
        QCOMPARE(rowTexts(), (QStringList{"Night", "Milky way", "Sunrise"}));

        // The bin deletes its row, in the view and in the store.
        click(named(QStringLiteral("deleteButton0")));
        QVERIFY(lqtest::waitFor([&] { return rowTexts() == QStringList{"Milky way", "Sunrise"}; },
                                lqtest::scaled(5000), "the row deleted"));
        {
            ProfileDialog other(&m_owner, DslrProfile::SkyStackingProfile);
            other.uiLoaded();
            QCOMPARE(other.profileNames(), (QStringList{"Milky way", "Sunrise"}));
        }

        // A click on a row, off its buttons, loads it and closes the dialog.
        QSignalSpy closing(model.data(), &UiDialogBase::doCloseDialog);
        QQuickItem* row = named(QStringLiteral("profileRow0"));
        QVERIFY(row);
        QTest::mouseClick(&window.window(), Qt::LeftButton, Qt::NoModifier,
                          row->mapToScene(QPointF(20, row->height() / 2)).toPoint());
        QCOMPARE(closing.count(), 1);
        QVERIFY(lqtest::waitFor([&] { return !view; }, lqtest::scaled(5000), "the dialog to close"));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(!model, "the model outlived its view");
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.messages().join('\n')));
    }

    void cameraClosingWhileOpen()
    {
        openCamera();
        delete store(QStringLiteral("Night"), DslrProfile::SkyStackingProfile, 0, false);
        ProfileDialog dialog(&m_owner, DslrProfile::SkyStackingProfile);
        dialog.uiLoaded();
        QCOMPARE(dialog.profileNames(), QStringList{ "Night" });

        closeCamera();
        QVERIFY(!dialog.device());

        // Save and load reach no camera: nothing is written, and the
        // sanitizers would report a call into the deleted one.
        dialog.saveProfile(0);
        QTest::qWait(50);
        QVERIFY(!settingsFileExists(dialog, 0));
        QSignalSpy closing(&dialog, &UiDialogBase::doCloseDialog);
        dialog.loadProfile(0);
        QCOMPARE(closing.count(), 1);
        // The list keeps the make of the camera it opened for.
        dialog.uiLoaded();
        QCOMPARE(dialog.profileNames(), QStringList{ "Night" });
    }
};

LQ_TEST_MAIN(TestProfileDialog)
#include "tst_profiledialog.moc"
