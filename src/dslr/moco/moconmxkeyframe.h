#pragma once

#include <QObject>

#include <atomic>

class KeyFrameModel;
class MocoDeviceNmx;

// The key-frame program module of an NMX controller, its sub-address 5:
// starts, pauses and stops the key-frame program, reads its status and
// progress, and reads once, when it is made, the key frames stored on the
// controller for its three axes. Nothing here writes key frames.
//
// Lives on the controller's "moco device" thread; its operations are called
// there by the controller and do not re-post.
class MocoNmxKeyFrame : public QObject
{
    Q_OBJECT
public:
    enum Request : quint8 {
        CmdSelectAxis = 10,
        CmdStart = 20,
        CmdPause = 21,
        CmdStop = 22,
        QueryKeyFrameCount = 100,
        QueryAxisValue = 101,
        QueryStartup107 = 107,
        QueryStatus = 120,
        QueryStartup121 = 121,
        QueryStartup122 = 122,
        QueryProgress = 123,
        QueryValue0 = 130,
        QueryValue1 = 131,
        QueryValue2 = 132,
    };
    static constexpr int kAxisCount = 3;
    // The key-frame index goes out as 16 bits: no count beyond this is read,
    // whatever the controller claims.
    static constexpr int kMaxKeyFrames = 65535;

    MocoNmxKeyFrame(MocoDeviceNmx* device, quint8 subAddress);
    ~MocoNmxKeyFrame() override;

    quint8 subAddress() const { return m_subAddress; }
    quint8 programStatus() const { return m_programStatus.load(); }
    qint32 programProgress() const { return m_programProgress.load(); }
    KeyFrameModel* keyFrames() const { return m_keyFrames; }

    // Device thread. 120 and 123 are stored (and signalled) when usable.
    void queryStatus(quint8 query);
    void readKeyFrames();
    void updateProgress();

    Q_INVOKABLE void startKFProgram();
    Q_INVOKABLE void pauseKFProgram();
    Q_INVOKABLE void stopKFProgram();

Q_SIGNALS:
    void programStatusChanged();
    void programProgressChanged();

private:
    // Sends a command with an optional 16-bit payload; `reply` gets the
    // reply when the link took it. False when nothing was sent.
    bool send(quint8 command, int payload16 = -1, double* reply = nullptr, bool* usable = nullptr);
    void readAxis(int axis);

    MocoDeviceNmx* const m_device;
    const quint8 m_subAddress;
    std::atomic<quint8> m_programStatus{0};
    std::atomic<qint32> m_programProgress{0};
    KeyFrameModel* m_keyFrames;
};
