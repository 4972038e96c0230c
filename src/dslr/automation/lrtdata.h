#pragma once

#include "image/readstop.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>

#include <opencv2/core.hpp>

#include <memory>

// One analysed exposure-ramping sample: the decoded picture and the EXIF
// summary of its file (binary JSON). Made on a pool thread, then handed to the
// engine, which owns it; the getters return copies under a lock because the
// screen reads them from the GUI thread.
class LrtData : public QObject
{
    Q_OBJECT

public:
    LrtData();
    ~LrtData() override;

    // Decodes the JPEG at `path` as it is (grey stays grey) and reads its
    // EXIF summary. An undecodable file leaves the image empty, a missing
    // one also the EXIF object; OpenCV's errors end here. False when there
    // is no picture: `why` (may be null) then says why in words for the
    // user ("it claims to be 30000 x 30000 pixels, ..."). Reads that `stop`
    // calls off (an owner that closes) end at once, and so does this.
    bool load(const QString& path, QString* why = nullptr, const std::shared_ptr<ReadStop>& stop = {});

    cv::Mat image() const;
    QByteArray exif() const;
    void setImage(const cv::Mat& image);
    void setExif(const QByteArray& exif);

private:
    mutable QMutex m_mutex;
    cv::Mat m_image;
    QByteArray m_exif;
};
