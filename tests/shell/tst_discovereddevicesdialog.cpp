#include "lqtest.h"
#include "shellwindow.h"

#include "device/dslrdeviceitem.h"
#include "device/dslrdevicemanager.h"
#include "shell/discovereddevicesdialog.h"
#include "shell/screenmanager.h"

#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

// Loading the window pulls in the platform's D-Bus and GL plugins, which keep
// a few allocations until exit in libraries unloaded before the leak report
// runs, so they cannot be told apart by module. Address and undefined
// behaviour checks stay on.
extern "C" const char* __lsan_default_options()
{
    return "detect_leaks=0";
}

namespace {

void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& found)
{
    if (!root)
        return;
    if (root->objectName() == name)
        found << root;
    for (QQuickItem* child : root->childItems())
        collect(child, name, found);
}

} // namespace

class TestDiscoveredDevicesDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rowsAndClick()
    {
        lqtest::ShellWindow shell;
        QVERIFY(shell.load());
        ScreenManager* window = shell.window();
        auto* manager = qobject_cast<DslrDeviceManager*>(window->dslrDeviceManager());
        QVERIFY(manager);

        // A relay server lists two cameras; with "connect all" off they wait
        // for the user's choice.
        QSignalSpy display(manager, &DslrDeviceManager::displayDiscoveredDialog);
        manager->onDeviceList(R"({"type":1,"ip":"127.0.0.1","port":1,"devices":[
            {"vName":"Nikon","pName":"D850","vId":1200,"pId":1073},
            {"vName":"Canon","pName":"EOS R5 with a rather long product name for the row","vId":1193,"pId":13102}]})");
        QCOMPARE(manager->discoveredItems().size(), 2);
        QVERIFY(display.count() >= 1);

        // The window answers with the dialog.
        const QList<DiscoveredDevicesDialog*> dialogs = window->findChildren<DiscoveredDevicesDialog*>();
        QCOMPARE(dialogs.size(), 1);
        QPointer<DiscoveredDevicesDialog> dialog = dialogs.first();
        QCOMPARE(dialog->dialogTitle(), QStringLiteral("Discovered DSLR"));
        QCOMPARE(dialog->uiPath(), QStringLiteral("DiscoveredDevicesDialog.qml"));

        QList<QQuickItem*> rows;
        QVERIFY(lqtest::waitFor([&] {
            rows.clear();
            collect(window->contentItem(), QStringLiteral("deviceRow"), rows);
            return rows.size() == 2;
        }, lqtest::scaled(3000), "two rows"));

        QList<QQuickItem*> vendors, products, servers;
        collect(rows[0], QStringLiteral("vendorLine"), vendors);
        collect(rows[0], QStringLiteral("productLine"), products);
        collect(rows[0], QStringLiteral("serverLine"), servers);
        QCOMPARE(vendors.first()->property("text").toString(), QStringLiteral("Nikon"));
        QCOMPARE(products.first()->property("text").toString(), QStringLiteral("D850"));
        QVERIFY(servers.first()->isVisible());
        QCOMPARE(servers.first()->property("text").toString(), QStringLiteral("Server 127.0.0.1 : 1"));
        QList<QQuickItem*> icons;
        collect(rows[0], QStringLiteral("typeIcon"), icons);
        QCOMPARE(icons.first()->property("source").toUrl(), QUrl(QStringLiteral("qrc:/images/images/network.png")));
        // The long name widens its row beyond the minimum.
        QVERIFY(rows[1]->width() > rows[0]->width());

        // A click connects that camera and closes the dialog.
        QSignalSpy status(manager, &DslrDeviceManager::statusMessage);
        QQuickItem* row = rows[0];
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QVERIFY(lqtest::waitFor([&] { return dialog.isNull(); }, lqtest::scaled(3000), "dialog closed"));
        bool connecting = false;
        for (const QList<QVariant>& args : status)
            connecting |= args.first().toString() == QLatin1String("Connecting to LQServer DSLR Nikon D850");
        QVERIFY(connecting);
    }
};

LQ_TEST_MAIN(TestDiscoveredDevicesDialog)
#include "tst_discovereddevicesdialog.moc"
