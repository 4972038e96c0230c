#pragma once
// The pictures whose thumbnail failed for a cause that passes (a slow or
// cut link, a busy camera, a reader past its time): none of them is left
// without one while the program runs. They are asked again when the
// thumbnail loader has nothing else to do, first a little after the
// failure and then less and less often while they keep failing (a camera
// busy with a long download, a link that stays down), and at once on the
// gallery's Refresh. A picture that has no thumbnail (the camera says so,
// the file holds none) is never listed here.
//
// The image tree's thread only.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>

#include <functional>

class DslrImageObject;

class ThumbRetries : public QObject
{
    Q_OBJECT
public:
    // The first wait after a failure, and the longest between two rounds.
    static constexpr int FirstWaitMs = 2'000;
    static constexpr int LongestWaitMs = 60'000;
    // While the loader is busy, how often it is looked at again.
    static constexpr int BusyLookMs = 1'000;

    // `idle`: whether the thumbnail loader has nothing queued.
    explicit ThumbRetries(std::function<bool()> idle, QObject* parent = nullptr);

    // `image` is asked again in a later round.
    void later(DslrImageObject* image);
    // A thumbnail was made: the next failure is asked again soon.
    void made();
    // Every listed picture is asked again now (Refresh).
    void now();

    int waiting() const { return m_images.size(); }

private:
    void round();
    void askAll();

    std::function<bool()> m_idle;
    QVector<QPointer<DslrImageObject>> m_images;
    QTimer m_timer;
    int m_waitMs = FirstWaitMs;
};
