#pragma once
// The audio-capture dialog's view, shown in the test window that stands in
// for the shell's, with its model as `dialogModel`; and a picture of it.

#include "../qml/qmlharness.h"

class AudioCaptureDialog;
class QQuickItem;

namespace audiotest {

// Creates the view on the harness's root; null (with the errors logged)
// when it did not load.
QQuickItem* showDialog(qmlharness::Window& window, AudioCaptureDialog* model);
// The first item below `root` with this object name.
QQuickItem* named(QQuickItem* root, const QString& objectName);
// The bar items the view shows, by index.
QList<QQuickItem*> barItems(QQuickItem* view);
// Saves the window under screenshots/audio-<name>.png in the source tree.
bool saveScreenshot(qmlharness::Window& window, const QString& name);

} // namespace audiotest
