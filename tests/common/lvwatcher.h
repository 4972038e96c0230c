#pragma once
// Live view of one camera watched as the camera screen shows it: the fetch
// follows the camera's live-view state as the live-view item makes it
// follow, the lines the camera writes to the status log are kept, and the
// live-view button is pressed as the button model presses it. For tests of
// a camera that is lost and connected again, or that refuses frames.

#include <QObject>
#include <QPointer>
#include <QStringList>

class DslrDeviceBase;

namespace lqtest {

class LvWatcher : public QObject
{
    Q_OBJECT
public:
    // On the test's (GUI) thread; the camera is on its own.
    explicit LvWatcher(DslrDeviceBase* device);
    ~LvWatcher() override;

    // The button's press: live view off when the camera's state says on,
    // on otherwise.
    void press();
    int presses() const { return m_presses; }
    // The status lines that tell of live view ended by the camera.
    QStringList endedLines() const { return m_endedLines; }

    // Waits (bounded) for a frame processed after the call; false (no
    // failure recorded) when none came.
    bool frameWithin(int timeoutMs) const;
    // A camera connected again: frames show after at most one press. Waits
    // for frames first (a camera still in live view shows them without a
    // press, or refuses them, which ends live view); without frames the
    // button is pressed once and frames must come. Records a failure naming
    // `what` when they do not.
    bool framesAfterAtMostOnePress(const QString& what);
    // Waits (bounded) until the camera's live view has ended and a line of
    // the status log told it; records a failure when it did not happen.
    bool endedAndTold();
    // The line that tells of live view ended by a camera that is not in it.
    static QString notInLiveViewLine(const QString& productName);

private:
    void follow(bool started);

    QPointer<DslrDeviceBase> m_device;
    QStringList m_endedLines;
    int m_presses = 0;
};

} // namespace lqtest
