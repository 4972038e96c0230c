// DslrDeviceBase: what the capture path does when pictures cannot be kept in
// the save folder. A running sequence pauses before its next picture once a
// picture could not be saved, and a picture that would exist only in the
// camera's buffer memory is never released into a folder that cannot take
// it: it goes to the card, or the run pauses.

#include "device/dslrdevicebase.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrfocusstacking.h"
#include "automation/dslrintervaltimer.h"
#include "automation/dslrskystacking.h"
#include "core/dslrsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDeviceBase)

namespace {

QString shownFolder()
{
    const QString folder = DslrSettings::instance()->savePath();
    return folder.isEmpty() ? QStringLiteral("(no folder)") : QDir::toNativeSeparators(folder);
}

// "pictures could not be saved in <folder> (<reason>)", or for a folder that
// is not there, said as such.
QString notSaved(const QString& reason)
{
    if (SaveFolderWatch::isMissingReason(reason))
        return QStringLiteral("the save folder %1 is not there (card removed?)").arg(shownFolder());
    return QStringLiteral("pictures could not be saved in %1 (%2)").arg(shownFolder(), reason);
}

// "<folder> cannot take <what> (<problem>)", or for a folder that is not
// there, said as such.
QString cannotTake(const QString& what, const QString& problem)
{
    if (SaveFolderWatch::isMissingReason(problem))
        return QStringLiteral("the save folder %1 is not there (card removed?)").arg(shownFolder());
    return QStringLiteral("%1 cannot take %2 (%3)").arg(shownFolder(), what, problem);
}

} // namespace

bool DslrDeviceBase::capturesToBufferMemory() const
{
    return false;
}

bool DslrDeviceBase::canKeepOnCard() const
{
    return false;
}

bool DslrDeviceBase::picturesGoToSaveFolder() const
{
    return true;
}

bool DslrDeviceBase::takeKeepOnCard()
{
    return m_keepOnCard.exchange(false);
}

void DslrDeviceBase::notePictureSaved(const QString& path)
{
    const QFileInfo saved(path);
    const QString folder = DslrSettings::instance()->savePath();
    if (folder.isEmpty() || saved.absolutePath() != QFileInfo(folder).absoluteFilePath())
        return;
    m_saveWatch.noteSaved(saved.size());
}

bool DslrDeviceBase::soundTriggerMayCapture()
{
    const QString folder = DslrSettings::instance()->savePath();
    if (m_soundTriggerPaused) {
        // Set up to wait for a sound, often unattended: it goes on as soon
        // as its pictures have a place again, without anyone at hand.
        if (picturesGoToSaveFolder() && !m_saveWatch.problem(folder).isEmpty())
            return false;
        m_soundTriggerPaused = false;
        m_saveWatch.clearPause();
        reportStatusLine(QStringLiteral("The sound trigger on %1 goes on: %2 takes pictures again.")
                             .arg(productName(), shownFolder()));
        return true;
    }
    QString why;
    const QString failure = picturesGoToSaveFolder() ? m_saveWatch.takePause() : QString();
    if (!failure.isEmpty())
        why = notSaved(failure);
    else if (capturesToBufferMemory() && !canKeepOnCard()) {
        const QString problem = m_saveWatch.problem(folder);
        if (!problem.isEmpty())
            why = QStringLiteral("the pictures come from the camera's buffer memory and %1")
                      .arg(cannotTake(QStringLiteral("them"), problem));
    }
    if (why.isEmpty())
        return true;
    m_soundTriggerPaused = true;
    reportSequenceNotice(QStringLiteral("The sound trigger on %1 paused before its next picture: %2. It goes on by "
                                        "itself at the next sound once the folder can take pictures again.")
                             .arg(productName(), why));
    return false;
}

bool DslrDeviceBase::holdReleaseForSave(quint64 bulbTime, bool af, bool isIntervalCapture)
{
    const bool bracketing = m_customBracketing && m_customBracketing->isStarted();
    const bool sky = m_skyStacking && m_skyStacking->isStarted();
    const bool focus = m_focusStacking && m_focusStacking->isStarted();
    const bool timer = m_intervalTimer && m_intervalTimer->isStarted();
    const bool inSequence = isIntervalCapture || bracketing || sky || focus || timer;

    QString why;
    // For the busy panel: only a failure already met is one of "pictures
    // that could not be saved".
    QString held;
    // Pictures that stay on the card lose nothing to a failing folder; the
    // pause stays owed in case they are sent to the folder again.
    const QString failure = inSequence && picturesGoToSaveFolder() ? m_saveWatch.takePause() : QString();
    if (!failure.isEmpty()) {
        why = notSaved(failure);
        held = SaveFolderWatch::isMissingReason(failure) ? QStringLiteral("the save folder is not there (card removed?)")
                                                         : QStringLiteral("pictures could not be saved");
    }
    bool fromBuffer = false;
    if (why.isEmpty() && capturesToBufferMemory()) {
        const QString problem = m_saveWatch.problem(DslrSettings::instance()->savePath());
        held = SaveFolderWatch::isMissingReason(problem) ? QStringLiteral("the save folder is not there (card removed?)")
                                                         : QStringLiteral("the save folder cannot take the next picture");
        if (problem.isEmpty()) {
            m_cardNoticeGiven = false;
            return false;
        }
        if (canKeepOnCard()) {
            m_keepOnCard = true;
            if (!m_cardNoticeGiven) {
                m_cardNoticeGiven = true;
                const QString trouble = SaveFolderWatch::isMissingReason(problem)
                    ? QStringLiteral("the save folder %1 is not there (card removed?)").arg(shownFolder())
                    : QStringLiteral("the save folder %1 cannot take the next picture (%2)").arg(shownFolder(), problem);
                reportSequenceNotice(QStringLiteral("%1: %2. Pictures are kept on the camera's card instead of its "
                                                    "buffer memory until the folder can take them.")
                                         .arg(productName(), trouble));
            }
            return false;
        }
        fromBuffer = true;
        why = QStringLiteral("the picture would exist only in the camera's buffer memory and %1, "
                             "and the camera has no card to keep it on")
                  .arg(cannotTake(QStringLiteral("it"), problem));
    }
    if (why.isEmpty())
        return false;

    // The user hears of it before anything shows the pause.
    const bool engineStep = bracketing || sky || focus;
    QString what;
    QString goOn = QStringLiteral("Resume it when the folder can take pictures again.");
    if (engineStep) {
        what = bracketing ? QStringLiteral("Bracketing") : sky ? QStringLiteral("Sky stacking")
                                                               : QStringLiteral("Focus stacking");
        // The camera screen takes no input while the step waits: its busy
        // panel offers the way on.
        goOn = QStringLiteral("Press \"Go on\" on the camera screen when the folder can take pictures again, "
                              "or \"Stop\" to end the sequence there.");
    } else if (isIntervalCapture && timer) {
        what = QStringLiteral("The interval timer");
    } else if (isIntervalCapture && m_intervalChannel) {
        what = QStringLiteral("The interval controller");
    }
    qCInfo(lcDeviceBase) << "release held for the save folder; buffer memory:" << fromBuffer;
    if (what.isEmpty())
        reportSequenceNotice(QStringLiteral("The picture on %1 was not taken: %2.").arg(productName(), why));
    else
        reportSequenceNotice(
            QStringLiteral("%1 on %2 paused before its next picture: %3. %4").arg(what, productName(), why, goOn));

    if (engineStep) {
        // The step waits for the user; an interval run around it pauses too,
        // so it does not ask for frames meanwhile.
        m_heldRelease = HeldRelease{true, bulbTime, af};
        m_heldReason.set(held);
        setBusyStatusBits(BUSY_SEQUENCE_HELD);
        if (timer)
            m_intervalTimer->pauseForHeldStep();
        return true;
    }
    // The frame or the single picture is not shot; a run waits in its own
    // pause. The interval timer owes the frame and takes it when it goes on.
    if (isIntervalCapture && timer)
        m_intervalTimer->holdFrame();
    else if (isIntervalCapture && m_intervalChannel)
        m_intervalChannel->emitPauseRequested();
    finishCaptureLater();
    return true;
}

bool DslrDeviceBase::resumeHeldRelease()
{
    if (!m_heldRelease.held)
        return false;
    const HeldRelease held = m_heldRelease;
    m_heldRelease = HeldRelease();
    m_heldReason.set(QString());
    clearBusyStatusBits(BUSY_SEQUENCE_HELD);
    m_saveWatch.clearPause();
    reportStatusLine(QStringLiteral("%1: the paused sequence goes on.").arg(productName()));
    if (m_intervalTimer)
        m_intervalTimer->goOnAfterHeldStep();
    releaseShutter(held.bulbTime, held.af, false);
    return true;
}

QString DslrDeviceBase::heldSequenceReason() const
{
    return m_heldReason.get();
}

void DslrDeviceBase::goOnWithHeldSequence()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, [this] { goOnWithHeldSequence(); }, Qt::QueuedConnection);
        return;
    }
    resumeHeldRelease();
}

void DslrDeviceBase::stopHeldSequence()
{
    if (!isOnDeviceThread()) {
        QMetaObject::invokeMethod(this, [this] { stopHeldSequence(); }, Qt::QueuedConnection);
        return;
    }
    if (!m_heldRelease.held)
        return;
    m_heldRelease = HeldRelease();
    m_heldReason.set(QString());
    clearBusyStatusBits(BUSY_SEQUENCE_HELD);
    m_saveWatch.clearPause();
    // The held step was never released, so no exposure will end it: the run
    // ends here. A series still running puts its reference back now (one
    // the panel stopped does so in captureFinished), and the stacking
    // engines end at the capture's end below, as after a last exposure.
    if (m_customBracketing && m_customBracketing->isStarted())
        m_customBracketing->abandonBracketing();
    if (m_skyStacking)
        m_skyStacking->stopSkyStacking();
    if (m_focusStacking)
        m_focusStacking->stopFocusStacking();
    reportStatusLine(QStringLiteral("%1: the paused sequence was stopped before its next picture.").arg(productName()));
    captureFinished();
    // A sky row's delay started for the frame that was never taken ends
    // too.
    if (m_skyStacking && m_skyStacking->isStarted())
        m_skyStacking->stopSkyStacking();
    notifyCaptureComplete();
}
