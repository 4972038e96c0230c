#pragma once
// A stand-in for the application window in tests of the shared controls:
// a shown Quick window whose root item is called `windowRoot` and carries
// the window's palette, scale factor, focus flag and platform type, so that
// controls created inside it find them exactly as they do in the shell.

#include "lqtest.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace qmlharness {

inline const char* rootSource()
{
    return R"QML(
import QtQuick 2.4
Item {
    id: windowRoot
    width: 800
    height: 480
    property real scaleFactor: 1.0
    property color colorBackground: "#222222"
    property color colorPrimaryDark: "#455A64"
    property color colorPrimary: "#607D8B"
    property color colorPrimaryLight: "#CFD8DC"
    property color colorAccent: "#FF9800"
    property color colorText: "#ffffff"
    property color colorTextPrimary: "#212121"
    property color colorTextSecondary: "#727272"
    property color colorTextStyle: "black"
    property color colorDivider: "#B6B6B6"
    property color colorChecked: "red"
    property color colorDisabled: "silver"
    property bool showFocus: false
    property int osType: 1
    property bool managerVisible: false
    // Key events that no control took end here.
    property int unhandledPresses: 0
    property int unhandledReleases: 0
    Keys.onPressed: unhandledPresses++
    Keys.onReleased: unhandledReleases++

    function isTop(dialog) { return true }
    // Creates a component from source in this item's context, so that the
    // created object sees `windowRoot` as a view of the shell does.
    function make(source, properties) {
        var component = Qt.createQmlObject(
            "import QtQuick 2.4\nimport \"qrc:/qml/qml/core\"\nimport \"qrc:/qml/qml/components\"\nComponent { "
            + source + " }", windowRoot, "harness")
        var object = component.createObject(windowRoot, properties ? properties : {})
        return object
    }
    // Creates the view in a file, as the shell shows a screen or a dialog.
    function show(path, properties) {
        var component = Qt.createComponent(path)
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        return component.createObject(windowRoot, properties ? properties : {})
    }
}
)QML";
}

class Window
{
public:
    explicit Window(const QSize& size = QSize(800, 480))
    {
        QQmlComponent component(&m_engine);
        component.setData(rootSource(), QUrl(QStringLiteral("qrc:/harness/Root.qml")));
        if (!component.isReady())
            qWarning() << component.errors();
        m_root = qobject_cast<QQuickItem*>(component.create());
        if (m_root) {
            m_size = size;
            m_root->setSize(size);
            m_root->setParentItem(m_window.contentItem());
            m_window.resize(size);
            m_window.show();
            m_root->forceActiveFocus();
        }
    }
    ~Window()
    {
        delete m_root;
    }

    bool ready() { return m_root && QTest::qWaitForWindowExposed(&m_window, lqtest::scaled(5000)); }

    // Takes away every item and component a test made in the window and puts
    // the root's own properties, its size and the keys back as they were
    // made: the next test shares the window and its engine instead of
    // building both again.
    void clear()
    {
        if (!m_root)
            return;
        const QList<QQuickItem*> made = m_root->childItems();
        qDeleteAll(made);
        const QList<QQmlComponent*> components = m_root->findChildren<QQmlComponent*>(QString(), Qt::FindDirectChildrenOnly);
        qDeleteAll(components);
        m_root->setProperty("scaleFactor", 1.0);
        m_root->setProperty("showFocus", false);
        m_root->setProperty("osType", 1);
        m_root->setProperty("managerVisible", false);
        m_root->setProperty("unhandledPresses", 0);
        m_root->setProperty("unhandledReleases", 0);
        m_root->setSize(m_size);
        m_window.resize(m_size);
        m_root->forceActiveFocus();
    }
    QQmlEngine& engine() { return m_engine; }
    QQuickWindow& window() { return m_window; }
    QQuickItem* root() const { return m_root; }

    QQuickItem* make(const QString& source, const QVariantMap& properties = QVariantMap())
    {
        QVariant result;
        QMetaObject::invokeMethod(m_root, "make", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, source),
                                  Q_ARG(QVariant, properties));
        return qobject_cast<QQuickItem*>(result.value<QObject*>());
    }

    // The view in a qrc file, made a child of the root; null (with a warning
    // from the engine) when the file does not load.
    QQuickItem* show(const QString& path, const QVariantMap& properties = QVariantMap())
    {
        QVariant result;
        QMetaObject::invokeMethod(m_root, "show", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, path),
                                  Q_ARG(QVariant, properties));
        return qobject_cast<QQuickItem*>(result.value<QObject*>());
    }

    void key(QEvent::Type type, int key, bool autoRepeat = false)
    {
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QGuiApplication::sendEvent(&m_window, &event);
    }
    void tap(int k)
    {
        key(QEvent::KeyPress, k);
        key(QEvent::KeyRelease, k);
    }

    static QPoint centre(QQuickItem* item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

private:
    QQmlEngine m_engine;
    QQuickWindow m_window;
    QQuickItem* m_root = nullptr;
    QSize m_size;
};

inline QQuickItem* child(QQuickItem* parent, const char* type, const char* objectName = nullptr)
{
    const QList<QQuickItem*> items = parent->findChildren<QQuickItem*>();
    for (QQuickItem* item : items) {
        if (item->inherits(type) && (!objectName || item->objectName() == QLatin1String(objectName)))
            return item;
    }
    return nullptr;
}

} // namespace qmlharness
