// The layout checks the view tests measure with, on small fixtures in a
// stand-in window: a finding names a control by what a person reads on it,
// and a row or column larger than its flickable is found out unless a scroll
// mark along its axis shows that it goes on.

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
    void unmarkedScrolling_data();
    void unmarkedScrolling();
    void paintedTextsOverlap_data();
    void paintedTextsOverlap();
};

namespace {

// A painted item that draws the texts it is given, each at its baseline
// point, in one font.
class TextPainter : public QQuickPaintedItem
{
public:
    struct Text
    {
        QString text;
        QPoint baseline;
    };
    explicit TextPainter(QList<Text> texts)
        : m_texts(std::move(texts))
    {
        setSize(QSizeF(300, 200));
    }
    void paint(QPainter* painter) override
    {
        painter->setFont(QFont(QStringLiteral("Arial"), 12));
        for (const Text& text : qAsConst(m_texts))
            painter->drawText(text.baseline, text.text);
    }

private:
    QList<Text> m_texts;
};

} // namespace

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

// A flickable 200 x 60 holding a row or a column of buttons, with or
// without a scroll mark along one axis, in the window or parked past its
// right edge.
void TestLayoutCheck::unmarkedScrolling_data()
{
    QTest::addColumn<bool>("row");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("mark"); // "", "horizontal" or "vertical"
    QTest::addColumn<int>("x");
    QTest::addColumn<QString>("expected");
    const QString sideways = QStringLiteral("strip (from MyButton \"1\") scrolls sideways with nothing that shows it");
    const QString down = QStringLiteral("strip (from MyButton \"1\") scrolls down with nothing that shows it");
    QTest::newRow("row fits") << true << 3 << QString() << 0 << QString();
    QTest::newRow("row too wide") << true << 6 << QString() << 0 << sideways;
    QTest::newRow("row too wide, marked") << true << 6 << "horizontal" << 0 << QString();
    QTest::newRow("row too wide, marked down") << true << 6 << "vertical" << 0 << sideways;
    QTest::newRow("column fits") << false << 1 << QString() << 0 << QString();
    QTest::newRow("column too tall") << false << 3 << QString() << 0 << down;
    QTest::newRow("column too tall, marked") << false << 3 << "vertical" << 0 << QString();
    QTest::newRow("column too tall, marked sideways") << false << 3 << "horizontal" << 0 << down;
    QTest::newRow("row too wide, out of sight") << true << 6 << QString() << 900 << QString();
}

void TestLayoutCheck::unmarkedScrolling()
{
    QFETCH(bool, row);
    QFETCH(int, buttons);
    QFETCH(QString, mark);
    QFETCH(int, x);
    QFETCH(QString, expected);
    Window w;
    QVERIFY(w.ready());
    const QString positioner = QLatin1String(row ? "Row" : "Column");
    QString source = QStringLiteral(
        "Item { width: 400; height: 300;"
        " Flickable { id: strip; objectName: \"strip\"; x: %3; width: 200; height: 60; clip: true;"
        "  contentWidth: line.width; contentHeight: line.height;"
        "  %1 { id: line; spacing: 5; Repeater { model: %2; MyButton { text: index + 1 } } } }")
                         .arg(positioner)
                         .arg(buttons)
                         .arg(x);
    if (!mark.isEmpty()) {
        source += QStringLiteral(" ScrollMark { flickable: strip; horizontal: %1; y: strip.height + 2 }")
                      .arg(QLatin1String(mark == QLatin1String("horizontal") ? "true" : "false"));
    }
    source += QLatin1Char('}');
    QQuickItem* root = w.make(source);
    QVERIFY(root);
    const QStringList findings = layoutcheck::unmarkedScrolling(root, root);
    QCOMPARE(findings.join(QLatin1Char('\n')), expected);
}

void TestLayoutCheck::paintedTextsOverlap_data()
{
    QTest::addColumn<QPoint>("second"); // where "1000" goes; "Qt" is at (10, 20)
    QTest::addColumn<bool>("found");
    QTest::newRow("one over the other") << QPoint(0, 24) << true;
    QTest::newRow("on the same spot") << QPoint(10, 20) << true;
    QTest::newRow("side by side") << QPoint(60, 20) << false;
    QTest::newRow("a line below") << QPoint(10, 60) << false;
}

// Two texts of one painted item drawn over each other are found, as a
// person sees them; texts apart, on one line or one under the other, are not.
void TestLayoutCheck::paintedTextsOverlap()
{
    QFETCH(QPoint, second);
    QFETCH(bool, found);
    TextPainter item({{QStringLiteral("Qt"), QPoint(10, 20)}, {QStringLiteral("1000"), second}});
    item.setObjectName(QStringLiteral("graph"));
    const QStringList findings = layoutcheck::paintedTextsOverlap(&item);
    QCOMPARE(findings.join(QLatin1Char('\n')),
             found ? QStringLiteral("graph draws \"Qt\" and \"1000\" over one another") : QString());
}

LQ_TEST_MAIN(TestLayoutCheck)
#include "tst_layoutcheck.moc"
