// The live-view item is kept by the camera screen while live view is off,
// hidden at the size of the picture area. It holds a framebuffer (a
// window-sized buffer and a renderer) only while it shows: none while hidden
// from the start, one once it shows, none again after it hides.

#include "lqtest.h"

#include "camera/lvfbo.h"

#include <QQuickItem>
#include <QQuickWindow>

class TestLvFboHidden : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framebufferOnlyWhileShown()
    {
        QQuickWindow window;
        window.resize(640, 480);
        LvFbo item;
        item.setSize(QSizeF(640, 400));
        item.setVisible(false);
        item.setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, lqtest::scaled(5000)));

        QVERIFY(lqtest::waitForLayout(&window));
        QVERIFY(!item.hasFramebuffer());

        item.setVisible(true);
        QVERIFY(lqtest::waitForLayout(&window));
        QVERIFY(lqtest::waitFor([&] { return item.hasFramebuffer(); }, lqtest::scaled(5000), "the framebuffer"));

        item.setVisible(false);
        QVERIFY(lqtest::waitForLayout(&window));
        QVERIFY(lqtest::waitFor([&] { return !item.hasFramebuffer(); }, lqtest::scaled(5000), "the framebuffer gone"));

        // Hidden through its parent: the item's own flag is still true.
        auto* host = new QQuickItem(window.contentItem());
        item.setParentItem(host);
        item.setVisible(true);
        QVERIFY(lqtest::waitForLayout(&window));
        QVERIFY(lqtest::waitFor([&] { return item.hasFramebuffer(); }, lqtest::scaled(5000), "the framebuffer again"));
        host->setVisible(false);
        QVERIFY(lqtest::waitForLayout(&window));
        QVERIFY(lqtest::waitFor([&] { return !item.hasFramebuffer(); }, lqtest::scaled(5000),
                                "the framebuffer gone with the host hidden"));
        item.setParentItem(window.contentItem());
        delete host;
    }
};

LQ_TEST_MAIN(TestLvFboHidden)
#include "tst_lvfbohidden.moc"
