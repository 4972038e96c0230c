#pragma once

#include "shell/uidialogbase.h"

#include <QPointer>

class DslrImageObject;

// A picker of one picture from the local images, with a title and an image
// filter (0 all, 1 JPEG, 2 raw, 3 movie) chosen by its opener; the camera
// screen uses it for the live-view ghost picture. It starts on the "Local
// images" node and walks its folders; a picture clicked is handed on and the
// picker closes. The filter is that of the whole shared image tree: the
// picker sets it while it lives and puts the old one back when it goes.
class ImageSelectorDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(DslrImageObject* images READ images WRITE setImages NOTIFY imagesChanged)

public:
    ImageSelectorDialog(QObject* parent, const QString& title, int imageFilter);
    ~ImageSelectorDialog() override;

    int imageFilter() const { return m_imageFilter; }
    // The folder shown; null when the tree let it go.
    DslrImageObject* images() const;
    // Shows a folder: rescans it and announces it, unless it is shown already.
    void setImages(DslrImageObject* folder);
    DslrImageObject* rootFolder() const;

    void uiLoaded() override;

    // A folder is opened, ".." goes up (not above the "Local images" node),
    // a picture is handed on and closes the picker; anything else is ignored.
    Q_INVOKABLE void imageClicked(DslrImageObject* imgObj);

Q_SIGNALS:
    void imageFileSelected(DslrImageObject* image);
    void imagesChanged();

private:
    const int m_imageFilter;
    // Nodes of the shared tree, which a rescan elsewhere may delete.
    QPointer<DslrImageObject> m_rootFolder;
    QPointer<DslrImageObject> m_images;
    int m_savedFilter = 0;
};
