/*
 * Checks the QML type registrations by compiling small in-memory documents and looking at what the
 * engine makes of them. Creatable types are instantiated and traced back to their C++ class,
 * helper types must refuse creation yet still serve as property types, and one enum value is read
 * through its type name. Each QML case builds its own engine, so no loaded component is shared
 * between cases. No test slot registers a type, so the registrations must be in place before the
 * first one runs.
 */
#include "lqtest.h"

#include "interval/intervalcontrollergraph.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopedPointer>

class TestQmlRegistry : public QObject
{
    Q_OBJECT
private:
    // The import is the type name in lower case, so each type is expected in a module of its own:
    // "LvFbo" gives "import lvfbo 1.0". QtQuick is there for bodies that use Item.
    static QByteArray document(const QByteArray& type, const QByteArray& body)
    {
        return "import QtQuick 2.4\nimport " + type.toLower() + " 1.0\n" + body + "\n";
    }

private Q_SLOTS:
    // Qt builds its default settings and data paths from these two names, so changing either moves
    // where they point.
    void identityIsSetBeforeAnyWindow()
    {
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Lumenquarters"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("qLumenquarters"));
    }

    void creatableTypes_data()
    {
        QTest::addColumn<QByteArray>("qmlName");
        QTest::addColumn<QByteArray>("className");
        // The two names are equal in each row but IntervalGraph, whose C++ class is
        // IntervalControllerGraph.
        const QList<QPair<const char*, const char*>> rows = {
            { "ScreenManager", "ScreenManager" },
            { "DslrButtonModel", "DslrButtonModel" },
            { "ButtonCategory", "ButtonCategory" },
            { "LvFbo", "LvFbo" },
            { "ImageRenderer", "ImageRenderer" },
            { "DslrDeviceItem", "DslrDeviceItem" },
            { "TimeSelectorButton", "TimeSelectorButton" },
            { "DslrImageObject", "DslrImageObject" },
            { "BusyIndicator", "BusyIndicator" },
            { "DslrCustomBracketingValue", "DslrCustomBracketingValue" },
            { "SpectrumBar", "SpectrumBar" },
            { "MocoItem", "MocoItem" },
            { "NmxMotorGraph", "NmxMotorGraph" },
            { "NmxKeyFrameGraph", "NmxKeyFrameGraph" },
            { "FileItemModel", "FileItemModel" },
            { "IntervalGraph", "IntervalControllerGraph" },
            { "IntervalController", "IntervalController" },
            { "IntervalFrame", "IntervalFrame" },
            { "IntervalOperator", "IntervalOperator" },
            { "IntervalChannel", "IntervalChannel" },
        };
        for (const auto& row : rows)
            QTest::newRow(row.first) << QByteArray(row.first) << QByteArray(row.second);
    }

    void creatableTypes()
    {
        QFETCH(QByteArray, qmlName);
        QFETCH(QByteArray, className);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(document(qmlName, qmlName + " {}"), QUrl(QStringLiteral("qrc:/test/") + qmlName + ".qml"));
        // Declared after the engine and the component, so the object is destroyed before both.
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // The engine may wrap the class in a QML type of its own; the C++
        // class must be the one right below that.
        const QMetaObject* meta = object->metaObject();
        // Steps up past names such as "LvFbo_QML_3" until a plain class name is reached.
        while (meta && QByteArray(meta->className()).contains("_QML"))
            meta = meta->superClass();
        QVERIFY(meta);
        QCOMPARE(QByteArray(meta->className()), className);
    }

    void uncreatableTypes_data()
    {
        QTest::addColumn<QByteArray>("qmlName");
        for (const char* name : { "NikonFlashGroup", "NikonFlash", "DslrDeviceButtons", "DslrExifValue", "SkyStackItemModel" })
            QTest::newRow(name) << QByteArray(name);
    }

    void uncreatableTypes()
    {
        QFETCH(QByteArray, qmlName);
        QQmlEngine engine;
        {
            QQmlComponent component(&engine);
            component.setData(document(qmlName, qmlName + " {}"), QUrl(QStringLiteral("qrc:/test/create.qml")));
            QScopedPointer<QObject> object(component.create());
            QVERIFY(!object);
            // An unknown type would also give no object; the text shows that creation was refused
            // by the registration.
            QVERIFY2(component.errorString().contains(QStringLiteral("helper type")), qPrintable(component.errorString()));
        }
        {
            // Naming the type for a property is what views do with it.
            QQmlComponent component(&engine);
            // A null value is enough: the document compiles only if the type name resolves, and no
            // instance is needed.
            component.setData(document(qmlName, "Item { property " + qmlName + " model: null }"),
                              QUrl(QStringLiteral("qrc:/test/property.qml")));
            QScopedPointer<QObject> object(component.create());
            QVERIFY2(object, qPrintable(component.errorString()));
        }
    }

    void intervalGraphIsTheOnlyNameOfTheGraph()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The module is the one creatableTypes() imports for IntervalGraph, so the failure comes
        // from the C++ class name, not from the import.
        component.setData("import intervalgraph 1.0\nIntervalControllerGraph {}\n", QUrl(QStringLiteral("qrc:/test/graph.qml")));
        QScopedPointer<QObject> object(component.create());
        QVERIFY(!object);
        QVERIFY(component.isError());
    }

    void enumerationOfTheWindowIsReadable()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The value is read through the type name alone; no ScreenManager is created.
        component.setData("import QtQml 2.2\nimport screenmanager 1.0\nQtObject { property int v: ScreenManager.OS_UNDERWATER }\n",
                          QUrl(QStringLiteral("qrc:/test/enum.qml")));
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("v").toInt(), 2);
    }
};

LQ_TEST_MAIN(TestQmlRegistry)
#include "tst_qmlregistry.moc"
