#include "imageselectordialog.h"

#include "image/dslrimageobject.h"

ImageSelectorDialog::ImageSelectorDialog(QObject* parent, const QString& title, int imageFilter)
    : UiDialogBase(parent, QStringLiteral("ImageSelectorDialog.qml"))
    , m_imageFilter(imageFilter)
{
    setDialogTitle(title);
}

void ImageSelectorDialog::imageClicked(DslrImageObject* imgObj)
{
    if (!imgObj || !imgObj->isImage())
        return;
    emit imageFileSelected(imgObj);
    closeDialog();
}
