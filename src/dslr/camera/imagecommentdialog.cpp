#include "imagecommentdialog.h"

ImageCommentDialog::ImageCommentDialog(QObject* parent)
    : UiDialogBase(parent, QStringLiteral("ImageCommentDialog.qml"))
{
    setDialogTitle(QStringLiteral("Image comment"));
}
