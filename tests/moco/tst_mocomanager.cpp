// The motion-control manager as the window uses it at every start: made
// through instance(), adopted by the window and deleted with it. On a machine
// without a Bluetooth stack (like this one) that must stay silent.

#include "lqtest.h"

#include "moco/mocomanager.h"
#include "core/singleton.h"

#include <QBluetoothDeviceInfo>
#include <QPointer>

namespace {

QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void collectMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_messages << message;
    g_previousHandler(type, context, message);
}

} // namespace

class TestMocoManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsAndEndsQuietlyWithTheWindow();
};

void TestMocoManager::startsAndEndsQuietlyWithTheWindow()
{
    g_messages.clear();
    g_previousHandler = qInstallMessageHandler(collectMessages);

    auto* window = new QObject;
    QPointer<MocoManager> manager(MocoManager::instance());
    QVERIFY(manager);
    QCOMPARE(MocoManager::instance(), manager.data());
    manager->setParent(window);
    QCoreApplication::processEvents();

    // No scan has run, so no device can be found by name.
    QScopedPointer<QBluetoothDeviceInfo> found(manager->findBleDevice(QStringLiteral("NMX"),
                                                                      QStringLiteral("00:11:22:33:44:55")));
    QVERIFY(!found);

    // The window deletes the manager; the accessor must not hand out the
    // deleted object afterwards.
    delete window;
    QVERIFY(!manager);
    QCOMPARE(SingletonHolder<MocoManager>::peek(), nullptr);
    QPointer<MocoManager> second(MocoManager::instance());
    QVERIFY(second);
    delete second.data();

    qInstallMessageHandler(g_previousHandler);
    QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join('\n')));
}

LQ_TEST_MAIN_CORE(TestMocoManager)
#include "tst_mocomanager.moc"
