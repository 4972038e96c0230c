#pragma once

#include "shell/uidialogbase.h"

// The artist, copyright and comment texts a camera writes into its
// pictures, opened from the camera screen's comment button. For now it shows
// its title only.
class ImageCommentDialog : public UiDialogBase
{
    Q_OBJECT

public:
    // The parent is the window.
    explicit ImageCommentDialog(QObject* parent);
};
