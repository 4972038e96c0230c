/*
 * Copies the controller's stored key frames into a KeyFrameModel and steers the program by its
 * status. The constructor does the whole read, axis by axis, so it returns only after those
 * exchanges. Start, pause and stop share one pattern: refresh the status, send the command only if
 * that status allows it, then read the status again.
 */
#include "moconmxkeyframe.h"

#include "keyframeaxis.h"
#include "keyframemodel.h"
#include "keyframevalues.h"
#include "mococommand.h"
#include "mocodevicenmx.h"

MocoNmxKeyFrame::MocoNmxKeyFrame(MocoDeviceNmx* device, quint8 subAddress)
    : QObject(device)
    , m_device(device)
    , m_subAddress(subAddress)
    , m_keyFrames(new KeyFrameModel)
{
    readKeyFrames();
}

MocoNmxKeyFrame::~MocoNmxKeyFrame()
{
    // Made without a parent, so it has to be deleted by hand.
    delete m_keyFrames;
}

bool MocoNmxKeyFrame::send(quint8 command, int payload16, double* reply, bool* usable)
{
    MocoCommand request(m_device->deviceAddress(), m_subAddress, command);
    // Negative means no payload; 0 is a real one, such as the first axis or key frame.
    if (payload16 >= 0)
        request.appendUInt16(quint16(payload16));
    const bool sent = m_device->sendRequest(&request);
    const bool complete = sent && request.isComplete();
    if (usable)
        *usable = complete;
    // A request that was sent but got no usable reply gives 0.0 and still returns true; `usable`
    // tells the two apart.
    if (reply)
        *reply = complete ? request.value().toDouble() : 0.0;
    return sent;
}

void MocoNmxKeyFrame::queryStatus(quint8 query)
{
    MocoCommand request(m_device->deviceAddress(), m_subAddress, query);
    if (!m_device->sendRequest(&request) || !request.isComplete())
        return;
    // Replies to the other queries are dropped.
    if (query == QueryStatus) {
        m_programStatus = quint8(MocoDeviceBase::replyUnsigned(request));
        emit programStatusChanged();
    } else if (query == QueryProgress) {
        m_programProgress = MocoDeviceBase::replySigned(request);
        emit programProgressChanged();
    }
}

void MocoNmxKeyFrame::readKeyFrames()
{
    for (quint8 query : {QueryStartup107, QueryStatus, QueryStartup121, QueryStartup122, QueryProgress})
        queryStatus(query);
    // The axes must exist before readAxis asks the model for them.
    m_keyFrames->setAxisCount(kAxisCount);
    for (int axis = 0; axis < kAxisCount; ++axis)
        readAxis(axis);
}

void MocoNmxKeyFrame::readAxis(int axisIndex)
{
    KeyFrameAxis* axis = m_keyFrames->axis(axisIndex);
    // The requests that follow carry no axis number and rely on this selection, so nothing is read
    // if it was not sent.
    if (!send(CmdSelectAxis, axisIndex))
        return;
    double value = 0.0;
    if (send(QueryAxisValue, -1, &value))
        axis->setValue(qint32(value));
    double count = 0.0;
    if (!send(QueryKeyFrameCount, -1, &count))
        return;
    // A count of 70000 becomes 65535; a negative or unusable one becomes 0.
    const int n = int(qBound(0.0, count, double(kMaxKeyFrames)));
    // Every announced key frame gets its entry. Once the controller has
    // answered none of a run of value requests (a count larger than what it
    // holds, or a controller gone), the rest stay zeros without a request
    // each: tens of thousands of exchanges would hold the thread for minutes.
    MocoDeviceBase::PollBudget budget;
    bool reading = true;
    for (int i = 0; i < n; ++i) {
        KeyFrameValues* keyFrame = axis->addKeyFrame();
        for (int v = 0; v < KeyFrameValues::kValueCount && reading; ++v) {
            double reply = 0.0;
            bool usable = false;
            // Each value has its own query number, 130 to 132, with the key frame's index as
            // payload.
            const bool sent = send(quint8(QueryValue0 + v), i, &reply, &usable);
            if (sent)
                keyFrame->setValue(v, reply);
            // Once false it stays false for this axis: later key frames are still added, but
            // without requests.
            reading = budget.next(sent, usable);
        }
    }
}

void MocoNmxKeyFrame::updateProgress()
{
    queryStatus(QueryProgress);
    queryStatus(QueryStatus);
}

void MocoNmxKeyFrame::startKFProgram()
{
    // The stored status may be out of date. If this query fails, the last known one decides.
    queryStatus(QueryStatus);
    const quint8 status = m_programStatus.load();
    if (status == 0 || status == 2) {
        if (send(CmdStart))
            queryStatus(QueryStatus);
    }
}

void MocoNmxKeyFrame::pauseKFProgram()
{
    queryStatus(QueryStatus);
    if (m_programStatus.load() == 1) {
        if (send(CmdPause))
            queryStatus(QueryStatus);
    }
}

void MocoNmxKeyFrame::stopKFProgram()
{
    queryStatus(QueryStatus);
    // Unlike pause, which needs status 1, stop goes out for any status but 0.
    if (m_programStatus.load() != 0) {
        if (send(CmdStop))
            queryStatus(QueryStatus);
    }
}
