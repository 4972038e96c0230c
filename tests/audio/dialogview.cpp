/*
 * Loads the dialog's QML into the harness window and gives tests the item it made, which they pass
 * on to find bars or other items by object name before or after taking a picture of the window.
 */
#include "dialogview.h"

#include "audio/audiocapturedialog.h"
#include "shellwindow.h"

#include <QQmlComponent>
#include <QQmlContext>

#include <algorithm>

namespace audiotest {

QQuickItem* showDialog(qmlharness::Window& window, AudioCaptureDialog* model)
{
    QQmlComponent component(&window.engine(), QUrl(QStringLiteral("qrc:/qml/qml/dialog/AudioCaptureDialog.qml")));
    if (!component.isReady()) {
        qWarning() << component.errors();
        return nullptr;
    }
    // Creation is split in two so that the model and the parent item are in place before
    // completeCreate() evaluates the bindings and runs the completion handlers.
    QObject* object = component.beginCreate(qmlContext(window.root()));
    auto* view = qobject_cast<QQuickItem*>(object);
    if (!view) {
        delete object;
        return nullptr;
    }
    view->setProperty("dialogModel", QVariant::fromValue<QObject*>(model));
    view->setParentItem(window.root());
    // The engine owns the view from here on, so callers must not delete it.
    QQmlEngine::setObjectOwnership(view, QQmlEngine::JavaScriptOwnership);
    component.completeCreate();
    return view;
}

QQuickItem* named(QQuickItem* root, const QString& objectName)
{
    return lqtest::findNamed(root, objectName);
}

QList<QQuickItem*> barItems(QQuickItem* view)
{
    QList<QQuickItem*> bars;
    QQuickItem* container = named(view, QStringLiteral("barContainer"));
    if (!container)
        return bars;
    for (QQuickItem* item : container->childItems()) {
        if (item->objectName().startsWith(QLatin1String("spectrumBar")))
            bars << item;
    }
    // Sorted by the numeric `index` property, so bar 10 comes after bar 2.
    std::sort(bars.begin(), bars.end(),
              [](QQuickItem* a, QQuickItem* b) { return a->property("index").toInt() < b->property("index").toInt(); });
    return bars;
}

bool saveScreenshot(qmlharness::Window& window, const QString& name)
{
    return window.window().grabWindow().save(lqtest::screenshotPath(QStringLiteral("audio-%1.png").arg(name)));
}

} // namespace audiotest
