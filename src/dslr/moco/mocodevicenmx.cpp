/*
 * Drives the controller's own sub-address 0. A setter that talks to the controller sends a command
 * and then a query, and queryStatus() stores the reply in the atomic fields and signals it. Calls
 * arriving on another thread are queued to the device thread first, so requests go out from there.
 * initializeDevice() has to succeed before the motors, the trigger and the key-frame module exist;
 * until then their pointers are null and the code passes them over. While key-frame mode is on,
 * status and progress come from the key-frame module instead of the stored fields.
 */
#include "mocodevicenmx.h"

#include "mococommand.h"
#include "moconmxkeyframe.h"

#include <QThread>

MocoDeviceNmx::MocoDeviceNmx(MocoCommunicatorBase* communicator, quint8 deviceAddress, QObject* parent)
    : MocoDeviceBase(communicator, deviceAddress, parent)
{
}

MocoDeviceNmx::~MocoDeviceNmx()
{
    emit aboutToBeDeleted();
}

int MocoDeviceNmx::deviceType() const
{
    // MocoDialog compares an entry's device type with this value before it casts the object to
    // this class.
    return MOCO_DEVICE_NMX;
}

bool MocoDeviceNmx::onDeviceThread() const
{
    // thread() is the thread this object lives in. A setter that finds itself elsewhere queues a
    // copy of its call with this object as context, so the call is dropped if the object is
    // destroyed first.
    return QThread::currentThread() == thread();
}

int MocoDeviceNmx::programStatus() const
{
    // m_programStatus keeps the controller's own status even in key-frame mode, so code that needs
    // that one reads the field and not this method.
    if (m_keyFrameMode && m_keyFrame)
        return m_keyFrame->programStatus();
    return m_programStatus.load();
}

quint32 MocoDeviceNmx::programProgress() const
{
    if (m_keyFrameMode && m_keyFrame)
        return quint32(m_keyFrame->programProgress());
    return m_programProgress.load();
}

void MocoDeviceNmx::setIsBusy(bool busy)
{
    // exchange() hands back the previous value, so the signal goes out on a real change and
    // repeated calls with the same value stay silent.
    if (m_isBusy.exchange(busy) != busy)
        emit isBusyChanged();
}

bool MocoDeviceNmx::initializeDevice()
{
    setIsBusy(true);
    // The results are not checked one by one. A controller that stops answering is caught by
    // isControllerLost() below, before any module is created.
    queryStatus(QueryProgramStatus);
    queryStatus(QueryProgramMode);
    queryStatus(QueryJoystickMode);
    queryStatus(QueryPingPong);
    // The replies to queries 124 and 140 are not stored: queryStatus() has no case for them and
    // just reports whether a usable reply came.
    queryStatus(QueryStartup124, kQuery124TimeoutMs);
    queryStatus(QueryRunTime);
    queryStatus(QueryStartup140);
    bool ok = false;
    if (!isControllerLost() && !stopRequested()) {
        createModules();
        // A controller that went silent while its modules read themselves
        // is not announced, and leaves no channels behind.
        ok = !isControllerLost() && !stopRequested();
        if (!ok)
            deleteModules();
    }
    setIsBusy(false);
    return ok;
}

// A negative payloadByte means no payload, so mode 2 goes out as one byte of value 2 and a plain
// stop carries none. A timeout of 0 leaves the request's own default in place. The return value
// tells whether the request was sent; whether the controller's reply was valid comes through the
// valid pointer.
bool MocoDeviceNmx::sendControllerCommand(quint8 command, int payloadByte, quint64 timeoutMs, bool* valid)
{
    MocoCommand request(deviceAddress(), 0, command);
    if (payloadByte >= 0)
        request.appendUInt8(quint8(payloadByte));
    if (timeoutMs > 0)
        request.setTimeout(timeoutMs);
    const bool sent = sendRequest(&request);
    // A failed send yields false here without looking at the reply, so callers can test valid
    // alone.
    if (valid)
        *valid = sent && request.isReplyValid();
    return sent;
}

bool MocoDeviceNmx::queryStatus(quint8 query, quint64 timeoutMs)
{
    MocoCommand request(deviceAddress(), 0, query);
    if (timeoutMs > 0)
        request.setTimeout(timeoutMs);
    // Without a complete reply the field keeps its last value and no signal is emitted.
    if (!sendRequest(&request) || !request.isComplete())
        return false;
    const quint32 value = replyUnsigned(request);
    switch (query) {
    case QueryProgramStatus:
        // On the wire 2 is running and 1 paused.
        m_programStatus = value == 2 ? NMX_STATUS_RUNNING : value == 1 ? NMX_STATUS_PAUSED : NMX_STATUS_STOPPED;
        emit programStatusChanged();
        break;
    case QueryVoltage:
        // The reply is signed and in hundredths, so 1234 becomes 12.34. The current below is
        // scaled the same way.
        m_voltage = double(replySigned(request)) / 100.0;
        emit voltageChanged();
        break;
    case QueryCurrent:
        m_current = double(replySigned(request)) / 100.0;
        emit currentChanged();
        break;
    case QueryProgramMode:
        m_programMode = int(value);
        emit programModeChanged();
        break;
    case QueryJoystickMode:
        // Exactly 1 means on; any other reply reads as off. Ping-pong and the moving flag follow
        // the same rule.
        m_joystickModeEnabled = value == 1;
        emit joystickModeEnabledChanged(value == 1);
        break;
    case QueryPingPong:
        m_pingPong = value == 1;
        emit pingPongChanged();
        break;
    case QueryProgramProgress:
        m_programProgress = value;
        emit programProgressChanged();
        break;
    case QueryRunTime:
        m_programRunTime = value;
        emit programRunTimeChanged();
        break;
    case QueryMotorsMoving:
        // This field has no signal, so sendMotorsToStart() polls it.
        m_motorsMoving = value == 1;
        break;
    default:
        break;
    }
    return true;
}

void MocoDeviceNmx::updateProgramRunTime()
{
    // Unlike the invokable methods this one neither checks the thread nor queues itself, so the
    // caller must already be on the device thread.
    queryStatus(QueryRunTime);
}

void MocoDeviceNmx::setProgramStatus(int status)
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this, status] { setProgramStatus(status); }, Qt::QueuedConnection);
        return;
    }
    if (status < 0 || status > NMX_STATUS_PAUSED)
        return;
    // In key-frame mode the module has taken the request by now, and none of the controller's own
    // program commands below are sent.
    if (!routeToKeyFrame(status)) {
        if (status == NMX_STATUS_RUNNING) {
            // The controller is asked whether it can start. No usable reply, or a reply of 0, ends
            // the call before the busy flag or the program is touched.
            MocoCommand canStart(deviceAddress(), 0, QueryCanStart);
            if (!sendRequest(&canStart) || !canStart.isComplete() || replyUnsigned(canStart) == 0)
                return;
        }
        quint8 command = CmdStop;
        quint64 timeout = 0;
        if (status == NMX_STATUS_RUNNING) {
            // The mode is read and written straight back before the start. Being on the device
            // thread already, setProgramMode() runs at once, and it also switches the camera
            // trigger to suit that mode. If the query fails, the last known mode is sent.
            queryStatus(QueryProgramMode);
            setProgramMode(m_programMode.load());
            command = CmdStart;
            timeout = kStartTimeoutMs;
        } else if (status == NMX_STATUS_PAUSED) {
            command = CmdPause;
        }
        setIsBusy(true);
        sendControllerCommand(command, -1, timeout);
        setIsBusy(false);
        queryStatus(QueryProgramStatus);
    }
    // Running (1) and paused (2) both count as busy. The status was queried again just above, so a
    // start the controller did not carry out leaves the device not busy.
    setIsBusy(programStatus() > 0);
}

void MocoDeviceNmx::setProgramMode(int mode)
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this, mode] { setProgramMode(mode); }, Qt::QueuedConnection);
        return;
    }
    if (mode < 0 || mode > NMX_MODE_VIDEO)
        return;
    sendControllerCommand(CmdProgramMode, mode);
    queryStatus(QueryProgramMode);
    cameraFollowsMode(mode);
}

void MocoDeviceNmx::setPingPong(bool enabled)
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this, enabled] { setPingPong(enabled); }, Qt::QueuedConnection);
        return;
    }
    sendControllerCommand(CmdPingPong, enabled ? 1 : 0);
    queryStatus(QueryPingPong);
}

void MocoDeviceNmx::setJoystickModeEnabled(bool enabled)
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this, enabled] { setJoystickModeEnabled(enabled); },
                                  Qt::QueuedConnection);
        return;
    }
    if (enabled) {
        // The controller's own program status, whatever key-frame mode says.
        if (m_programStatus.load() == NMX_STATUS_STOPPED) {
            sendControllerCommand(CmdJoystickMode, 1);
            sendControllerCommand(CmdJoystickWatchdog, 1);
            updateJoystickPosition();
        }
    } else {
        sendControllerCommand(CmdJoystickMode, 0);
        sendControllerCommand(CmdJoystickWatchdog, 0);
        // The joystick may have moved the motors, so their stored positions are read afresh.
        motorsReadPositions();
    }
    // This also runs when enabling was refused because a program is running or paused, so
    // joystickModeEnabledChanged reports the controller's real state to whoever asked.
    queryStatus(QueryJoystickMode);
}

void MocoDeviceNmx::setUpdateVoltage(bool enabled)
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this, enabled] { setUpdateVoltage(enabled); }, Qt::QueuedConnection);
        return;
    }
    // A local flag: nothing is sent to the controller.
    if (m_updateVoltage.exchange(enabled) != enabled)
        emit updateVoltageChanged();
}

void MocoDeviceNmx::updateVoltageAndCurrent()
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this] { updateVoltageAndCurrent(); }, Qt::QueuedConnection);
        return;
    }
    queryStatus(QueryVoltage);
    queryStatus(QueryCurrent);
}

void MocoDeviceNmx::updateProgramProgress()
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this] { updateProgramProgress(); }, Qt::QueuedConnection);
        return;
    }
    if (m_keyFrameMode && m_keyFrame) {
        m_keyFrame->updateProgress();
    } else {
        queryStatus(QueryProgramProgress);
        // The status is read along with the progress, so a program that ended by itself is noticed
        // here.
        queryStatus(QueryProgramStatus);
    }
    setIsBusy(programProgress() > 0);
    motorsReadPositions();
}

void MocoDeviceNmx::sendMotorsToStart()
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this] { sendMotorsToStart(); }, Qt::QueuedConnection);
        return;
    }
    setIsBusy(true);
    bool valid = false;
    sendControllerCommand(CmdMotorsToStart, -1, 0, &valid);
    // Without a valid reply to the command there is no waiting and the positions are not read.
    if (valid) {
        queryStatus(QueryMotorsMoving);
        queryStatus(QueryMotorsMoving);
        PollBudget budget;
        while (m_motorsMoving) {
            MocoCommand poll(deviceAddress(), 0, QueryMotorsMoving);
            const bool sent = sendRequest(&poll);
            const bool usable = sent && poll.isComplete();
            // An unusable reply leaves the flag as it was, so one lost poll is not taken for
            // arrival.
            if (usable)
                m_motorsMoving = replyUnsigned(poll) == 1;
            // The budget is told how the poll went, and its refusal ends the wait even if the
            // motors were last reported as moving.
            if (!budget.next(sent, usable))
                break;
            motorsReadPositions();
            processPendingEvents();
            QThread::msleep(kMotorsToStartPollMs);
        }
        // Reads the resting positions, since the ones read inside the loop may date from while the
        // motors still moved.
        motorsReadPositions();
    }
    setIsBusy(false);
}

void MocoDeviceNmx::setProgramStart()
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this] { setProgramStart(); }, Qt::QueuedConnection);
        return;
    }
    bool valid = false;
    sendControllerCommand(CmdProgramStart, -1, 0, &valid);
    // The motors read their start points again only after a valid reply; otherwise they keep the
    // old ones. setProgramEnd() does the same for the end points.
    if (valid)
        motorsReadProgramStart();
}

void MocoDeviceNmx::setProgramEnd()
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this] { setProgramEnd(); }, Qt::QueuedConnection);
        return;
    }
    bool valid = false;
    sendControllerCommand(CmdProgramEnd, -1, 0, &valid);
    if (valid)
        motorsReadProgramEnd();
}

void MocoDeviceNmx::exposeNow()
{
    if (!onDeviceThread()) {
        QMetaObject::invokeMethod(this, [this] { exposeNow(); }, Qt::QueuedConnection);
        return;
    }
    // Addressed straight to the camera's sub-address and not through m_camera, so it does not
    // depend on that module existing. The reply is not examined.
    MocoCommand expose(deviceAddress(), kCameraSubAddress, kCameraExposeNow);
    sendRequest(&expose);
}
