/*
 * Checks that share() leaves the caller's path list as it was and accepts an empty one, and that
 * the back end is a child of ShareUtils, deleted along with it.
 */
#include "lqtest.h"

#include "shell/platformshareutils.h"
#include "shell/shareutils.h"

#include <QPointer>

class TestShareUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shareDoesNothingAndKeepsTheList()
    {
        ShareUtils share;
        const QStringList paths{ QStringLiteral("/tmp/a.jpg"), QStringLiteral("/tmp/b.jpg") };
        QStringList copy = paths;
        share.share(QStringLiteral("Look"), copy);
        share.share(QString(), QStringList());
        // Called by name, share() is looked up at run time; invokeMethod returns false if no
        // invokable method takes these argument types.
        QVERIFY(QMetaObject::invokeMethod(&share, "share", Q_ARG(QString, QStringLiteral("by name")),
                                          Q_ARG(QStringList, copy)));
        QCOMPARE(copy, paths);
    }

    void backEndGoesWithIt()
    {
        auto* share = new ShareUtils;
        QPointer<QObject> backEnd = share->backEnd();
        QVERIFY(backEnd);
        QCOMPARE(backEnd->parent(), share);
        delete share;
        QVERIFY(backEnd.isNull());
    }
};

LQ_TEST_MAIN_CORE(TestShareUtils)
#include "tst_shareutils.moc"
