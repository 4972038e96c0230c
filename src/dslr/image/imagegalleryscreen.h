#pragma once

#include "shell/uiscreenbase.h"

#include <QPointer>

class DslrImageObject;
class ScreenManager;

// The model of the gallery screen ("ImageGalleryScreen.qml"). Browsing is not
// built yet: the screen keeps the folder it was opened on and has no buttons.
class ImageGalleryScreen : public UiScreenBase
{
    Q_OBJECT

public:
    // `startObject` is the folder to open; null opens the local images folder.
    ImageGalleryScreen(ScreenManager* screenManager, DslrImageObject* startObject);

    int screenType() const override { return SCREEN_IMAGE_GALLERY; }

    DslrImageObject* startObject() const;

private:
    // Not owned: the image manager owns the tree and may drop a camera's nodes.
    QPointer<DslrImageObject> m_startObject;
};
