#include "image/thumbretries.h"

#include "image/dslrimageobject.h"

#include <algorithm>
#include <utility>

ThumbRetries::ThumbRetries(std::function<bool()> idle, QObject* parent)
    : QObject(parent)
    , m_idle(std::move(idle))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ThumbRetries::round);
}

void ThumbRetries::later(DslrImageObject* image)
{
    if (!image)
        return;
    m_images.erase(std::remove_if(m_images.begin(), m_images.end(),
                                  [image](const QPointer<DslrImageObject>& p) { return !p || p == image; }),
                   m_images.end());
    m_images.append(image);
    if (!m_timer.isActive())
        m_timer.start(m_waitMs);
}

void ThumbRetries::made()
{
    m_waitMs = FirstWaitMs;
}

void ThumbRetries::now()
{
    m_waitMs = FirstWaitMs;
    m_timer.stop();
    askAll();
}

void ThumbRetries::round()
{
    if (m_images.isEmpty())
        return;
    // Asked again only once the loader has done what it has: a picture
    // in view comes first, and a busy camera is not asked more of.
    if (m_idle && !m_idle()) {
        m_timer.start(BusyLookMs);
        return;
    }
    // A failure again waits longer next time, up to a minute.
    m_waitMs = std::min(m_waitMs * 2, LongestWaitMs);
    askAll();
}

void ThumbRetries::askAll()
{
    const QVector<QPointer<DslrImageObject>> images = std::exchange(m_images, {});
    for (const QPointer<DslrImageObject>& image : images) {
        if (image)
            image->retryThumb();
    }
}
