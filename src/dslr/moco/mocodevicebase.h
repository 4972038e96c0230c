#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class MocoCommand;
class MocoCommunicatorBase;

// The kind of device a probe found (also a list entry's deviceType).
enum MocoDeviceType {
    MOCO_DEVICE_GENERIC = 0, // answered the identity request with another name
    MOCO_DEVICE_NMX = 1,     // an NMX controller
};

// One device on a motion-control bus, found by the bus's probe and living on
// a "moco device" thread of its own. It sends through the bus's link, which
// it does not own, and blocks its thread while each request travels.
//
// Every request of the device and of its modules goes through
// sendRequest(), which keeps two facts the waits depend on: whether the link
// has refused (it never comes back), and how many replies in a row were
// silence. Once either says the controller is gone, or the bus asked the
// device to stop, sendRequest() refuses at once, so a start-up or a wait
// ends instead of spending a link time-out on every remaining request.
class MocoDeviceBase : public QObject
{
    Q_OBJECT
public:
    // Replies without even a header in a row before the controller counts
    // as gone (each of them cost a full link time-out).
    static constexpr int kMaxSilentReplies = 5;
    // Unusable replies in a row that end a wait for a motor or a trigger.
    static constexpr int kMaxUnusablePolls = 10;

    MocoDeviceBase(MocoCommunicatorBase* communicator, quint8 deviceAddress, QObject* parent = nullptr);
    ~MocoDeviceBase() override;

    Q_INVOKABLE void initDevice();
    Q_INVOKABLE void closeDevice();

    void setDeviceName(const QString& name);

    quint8 deviceAddress() const { return m_deviceAddress; }
    QString deviceName() const;
    quint16 deviceVersion() const { return m_deviceVersion.load(); }
    bool isInitialized() const { return m_isInitialized.load(); }
    MocoCommunicatorBase* communicator() const { return m_communicator; }

    virtual int deviceType() const;

    // Device thread: hands the command to the link and blocks until it is
    // finished. False when nothing was sent: the link refused, the
    // controller counts as gone, or the device is stopping.
    bool sendRequest(MocoCommand* command, bool expectsReply = true);
    bool isControllerLost() const { return m_controllerLost.load(); }
    // Any thread: every wait and every further request of this device ends.
    // The bus asks this before it lets the device go.
    void requestStop();
    bool stopRequested() const { return m_stopRequested.load(); }

    // Device thread, inside a wait: runs the thread's pending events, so
    // queued calls for this device's objects run nested. A deletion that
    // arrives meanwhile is held back until the outermost wait has returned.
    void processPendingEvents();

    // Reply values as the devices store them; 0 when the reply is unusable.
    static qint32 replySigned(const MocoCommand& command);
    static quint32 replyUnsigned(const MocoCommand& command);
    static double replyDouble(const MocoCommand& command);

    // One wait's account of its polls: go on while the send was accepted and
    // fewer than kMaxUnusablePolls replies in a row were unusable.
    class PollBudget
    {
    public:
        bool next(bool sent, bool usable)
        {
            if (!sent)
                return false;
            m_unusable = usable ? 0 : m_unusable + 1;
            return m_unusable < kMaxUnusablePolls;
        }

    private:
        int m_unusable = 0;
    };

Q_SIGNALS:
    void deviceNameChanged();
    void deviceVersionChanged();
    void deviceInitialized(MocoDeviceBase* device, bool initialized);
    void deviceClosed(uchar deviceAddress);

protected:
    virtual bool initializeDevice();
    virtual void onDeviceClosing();
    bool event(QEvent* event) override;

private:
    MocoCommunicatorBase* const m_communicator;
    const quint8 m_deviceAddress;
    mutable QMutex m_nameMutex;
    QString m_deviceName;
    std::atomic<quint16> m_deviceVersion{0};
    std::atomic<bool> m_isInitialized{false};
    std::atomic<bool> m_controllerLost{false};
    std::atomic<bool> m_stopRequested{false};
    int m_silentReplies = 0;
    int m_waitDepth = 0;
    bool m_deleteHeld = false;
};
