// The layout checks the view tests measure with, on small fixtures in a
// stand-in window: a finding names a control by what a person reads on it.

#include "layoutcheck.h"
#include "qmlharness.h"

#include "shell/dslrbuttonmodel.h"

#include <QPointer>

using qmlharness::Window;

class TestLayoutCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void describeNamesTheControl_data();
    void describeNamesTheControl();
    void describeNamesAnIconButtonByItsModel();
};

void TestLayoutCheck::describeNamesTheControl_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    QTest::newRow("named with text") << R"(MyButton { objectName: "okButton"; text: "OK" })"
                                     << R"(okButton "OK")";
    QTest::newRow("unnamed with text") << R"(MyButton { text: "Two\nlines" })" << R"(MyButton "Two/lines")";
    QTest::newRow("unnamed icon") << R"(MyButton { hasIcon: true; iconSource: "qrc:/images/images/usb.png" })"
                                  << R"(MyButton "usb.png")";
    QTest::newRow("named, nothing to read") << R"(MyButton { objectName: "blank" })" << "blank";
    QTest::newRow("unnamed, nothing to read")
        << R"(Item { objectName: "holder"; property alias button: b; Item { MyButton { id: b } } })"
        << "MyButton in holder";
}

void TestLayoutCheck::describeNamesTheControl()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    Window w;
    QVERIFY(w.ready());
    QQuickItem* made = w.make(source);
    QVERIFY(made);
    auto* button = made->property("button").value<QQuickItem*>();
    QCOMPARE(layoutcheck::describe(button ? button : made), expected);
}

void TestLayoutCheck::describeNamesAnIconButtonByItsModel()
{
    Window w;
    QVERIFY(w.ready());
    QPointer<DslrButtonModel> model(DslrButtonModel::createTextButton(7, QStringLiteral("Gallery"), nullptr));
    model->setIsTextual(false);
    model->setIconPath(QStringLiteral("qrc:/images/images/usb.png"));
    QQuickItem* button = w.make(QStringLiteral("MyDslrButton {}"), {{"btnModel", QVariant::fromValue<QObject*>(model)}});
    QVERIFY(button);
    QCOMPARE(button->property("text").toString(), QString());
    QCOMPARE(layoutcheck::describe(button), QStringLiteral("MyDslrButton \"Gallery\""));
    delete model.data();
}

LQ_TEST_MAIN(TestLayoutCheck)
#include "tst_layoutcheck.moc"
