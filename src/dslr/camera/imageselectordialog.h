#pragma once

#include "shell/uidialogbase.h"

class DslrImageObject;

// A picker of one picture from the local images, with a title and an image
// filter (0 all, 1 JPEG, 2 raw, 3 movie) chosen by its opener; the camera
// screen uses it for the live-view ghost picture. For now it shows its title
// and hands on a picture it is given.
class ImageSelectorDialog : public UiDialogBase
{
    Q_OBJECT

public:
    ImageSelectorDialog(QObject* parent, const QString& title, int imageFilter);

    int imageFilter() const { return m_imageFilter; }

    // A picture was chosen: it is handed on and the picker closes. Folders
    // and empty entries are not pictures.
    Q_INVOKABLE void imageClicked(DslrImageObject* imgObj);

Q_SIGNALS:
    void imageFileSelected(DslrImageObject* image);

private:
    const int m_imageFilter;
};
