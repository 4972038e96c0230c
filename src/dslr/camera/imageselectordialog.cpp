/*
 * Walks the shared tree of local images for the picker. The constructor shows the root folder and
 * swaps the tree's filter, and the destructor restores it. Clicks come in through imageClicked(),
 * which either moves to another folder through setImages() or emits the chosen picture and closes.
 */
#include "imageselectordialog.h"

#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"

ImageSelectorDialog::ImageSelectorDialog(QObject* parent, const QString& title, int imageFilter)
    : UiDialogBase(parent, QStringLiteral("ImageSelectorDialog.qml"))
    , m_imageFilter(imageFilter)
    , m_rootFolder(DslrImageManager::instance()->localFolder())
{
    setDialogTitle(title);
    setImages(m_rootFolder.data());
    if (DslrImageObject* root = m_rootFolder.data()) {
        // The old filter must be read before the new one replaces it, or the destructor would have
        // nothing to restore.
        m_savedFilter = root->imageFilter();
        root->setImageFilter(imageFilter);
    }
}

ImageSelectorDialog::~ImageSelectorDialog()
{
    if (DslrImageObject* root = m_rootFolder.data())
        root->setImageFilter(m_savedFilter);
}

DslrImageObject* ImageSelectorDialog::images() const
{
    return m_images.data();
}

DslrImageObject* ImageSelectorDialog::rootFolder() const
{
    return m_rootFolder.data();
}

void ImageSelectorDialog::setImages(DslrImageObject* folder)
{
    if (folder == m_images.data())
        return;
    m_images = folder;
    if (folder)
        folder->refresh();
    emit imagesChanged();
}

void ImageSelectorDialog::uiLoaded()
{
    // The first folder was set in the constructor, so it is announced again for the loaded view.
    emit imagesChanged();
}

void ImageSelectorDialog::imageClicked(DslrImageObject* imgObj)
{
    if (!imgObj)
        return;
    switch (imgObj->imageObjectType()) {
    case DslrImageObject::OBJ_FOLDER:
        setImages(imgObj);
        break;
    case DslrImageObject::OBJ_PARENT_ENTRY: {
        // The entry stands in the folder it leads out of.
        DslrImageObject* holder = imgObj->parentFolder();
        // In a folder directly under the root, the holder is that folder and its parent, the root,
        // is shown. In the root itself the click does nothing.
        if (!holder || holder == m_rootFolder.data() || !holder->parentFolder())
            break;
        setImages(holder->parentFolder());
        break;
    }
    case DslrImageObject::OBJ_IMAGE:
        emit imageFileSelected(imgObj);
        closeDialog();
        break;
    default:
        break;
    }
}
