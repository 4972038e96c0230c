#pragma once

#include <QQuickFramebufferObject>

#include <atomic>

class DslrImageObject;

namespace cv {
class Mat;
}

// The image viewer's item. Drawing is not built yet: the item shows the
// background colour and no image; the decode step of its load job is.
class ImageRenderer : public QQuickFramebufferObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    explicit ImageRenderer(QQuickItem* parent = nullptr);

    Renderer* createRenderer() const override;

    bool isLoading() const { return m_isLoading; }
    // Whether the last image decoded was a raw file (decoded at half size).
    bool isRawImage() const { return m_isRawImage; }

    // Decodes the object's JPEG or raw file into `out` (8-bit BGR; empty
    // when the file can't be decoded), on the calling thread: the load job
    // runs it on the shared pool. Movies and other files are left alone,
    // with no signal. Every start signal is followed by an end signal.
    void decodeImage(DslrImageObject* object, cv::Mat& out);

Q_SIGNALS:
    void isLoadingChanged();
    void imageLoadProgress(bool loading, const QString& fileName);

private:
    void setLoading(bool loading);

    std::atomic<bool> m_isLoading{false};
    std::atomic<bool> m_isRawImage{false};
};
