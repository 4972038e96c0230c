#pragma once

#include <QQuickFramebufferObject>

// The image viewer's item. Image decoding and drawing are not built yet: the
// item shows the background colour and no image.
class ImageRenderer : public QQuickFramebufferObject
{
    Q_OBJECT

public:
    explicit ImageRenderer(QQuickItem* parent = nullptr);

    Renderer* createRenderer() const override;
};
