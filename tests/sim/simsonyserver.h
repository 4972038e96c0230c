#pragma once
// The working part of the simulated Sony camera (SimSony): its HTTP and SSDP
// servers and its state, on the camera's own thread. SimSony reads and writes
// the state under `mutex` from any thread and reaches the servers through
// queued calls.

#include "simhttpserver.h"
#include "simsony.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonValue>
#include <QPointer>
#include <QSize>
#include <QVector>

class QTcpSocket;
class QTimer;

namespace lqsim {

class SimSsdpResponder;

class SimSonyServer : public QObject
{
    Q_OBJECT
public:
    SimSonyServer();
    ~SimSonyServer() override;

    Q_INVOKABLE bool start(const QHostAddress& address, quint16 port);
    Q_INVOKABLE void stop();
    Q_INVOKABLE bool startSsdp(const QHostAddress& interfaceAddress, int delayMs);
    // Answers every held event request with the camera's state.
    Q_INVOKABLE void wakeHeld();
    // Closes every live-view stream: the camera's live view ended.
    Q_INVOKABLE void endStreams();

    QString baseUrl() const;
    QByteArray descriptionDocument() const;

    // Guards everything below.
    mutable QMutex mutex;
    QHash<QString, QJsonValue> values;
    QHash<QString, QJsonArray> candidates;
    QJsonArray eventOverride;
    QStringList apiList;
    QJsonArray methodTypes;
    int holdLimitMs = SimSony::DefaultHoldLimitMs;
    QHash<QString, SimSony::Fault> faults;
    QHash<QString, QPair<int, int>> failNext; // method -> (count, code)
    int streamWidth = 640;
    int streamHeight = 480;
    int streamFps = 30;
    SimSony::StreamFault streamFault = SimSony::StreamFault::None;
    QByteArray streamJpeg;
    quint64 packetsSent = 0;
    quint32 lastSequence = 0;
    QList<SimSony::LoggedRequest> log;
    int held = 0;
    int maxHeld = 0;
    bool recMode = false;
    QHash<QString, QByteArray> postviews;
    QStringList refusedPostviews;
    QStringList pictureUrls;
    bool idleAfterBulb = true;
    QStringList bulbUrls;
    bool bulbShootingPending = false;
    QString cameraFunction = QStringLiteral("Remote Shooting");
    int contentCount = 3;
    int zoomPosition = 0;
    QJsonArray touchAf;
    // Something changed that no event answer has reported yet: a long poll
    // is then answered at once instead of being held.
    bool unreported = true;
    // Live view was ended with stopLiveview: the stream is refused (404)
    // until it is started again, as a camera out of live view has none.
    bool streamRefused = false;
    QHostAddress address;
    quint16 port = 0;

private:
    struct Held
    {
        QPointer<QTcpSocket> socket;
        QTcpSocket* key = nullptr; // the socket's address, also once it is gone
        QJsonValue id;
        QTimer* timer = nullptr;
    };

    void onRequest(QTcpSocket* socket, const SimHttpServer::Request& request);
    // The answer object of one call (under the mutex); `hold` set: an event
    // request to keep until a change.
    QJsonObject call(const QString& service, const QString& method, const QJsonArray& params, bool* hold);
    QJsonArray eventResult() const;
    void answer(QTcpSocket* socket, const QJsonObject& object);
    void answerFault(QTcpSocket* socket, SimSony::Fault fault, const QJsonValue& id);
    // Answers the event held on `socket` (or forgets it: `drop`).
    void releaseHeld(QTcpSocket* socket, bool timedOut, bool drop = false);
    void startStream(QTcpSocket* socket);
    void pumpStreams();
    QByteArray nextPacket();

    SimHttpServer* m_http = nullptr;
    SimSsdpResponder* m_ssdp = nullptr;
    QVector<Held> m_held;
    QList<QPointer<QTcpSocket>> m_streams;
    QTimer* m_streamTimer = nullptr;
    QByteArray m_jpeg;
    QSize m_jpegSize;
    quint16 m_sequence = 0;
};

} // namespace lqsim
