#include "imagegalleryscreen.h"

#include "image/dslrimageobject.h"
#include "shell/screenmanager.h"

ImageGalleryScreen::ImageGalleryScreen(ScreenManager* screenManager, DslrImageObject* startObject)
    : UiScreenBase(screenManager, QStringLiteral("ImageGalleryScreen.qml"))
    , m_startObject(startObject)
{
}

DslrImageObject* ImageGalleryScreen::startObject() const
{
    return m_startObject.data();
}
