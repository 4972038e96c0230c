#pragma once

#include "device/dslrcommunicatorbase.h"
#include "sony/sonylvcutter.h"

#include <QByteArray>
#include <QMutex>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <atomic>

class DslrBuffer;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class SonyRpcCommand;
class SsdpDevice;

// The transport of a Sony camera on Wi-Fi: JSON-RPC calls over HTTP to the
// API endpoints of the camera's UPnP description, GETs of the URLs the camera
// reports, and the live-view stream, a long GET whose packets are cut here and
// of which only the newest is kept for the driver to take.
//
// It lives on its "sony rpc communicator" thread. Blocking calls go through
// the queue of the base one at a time; long-running calls (the long-polling
// event request) and URL downloads leave the queue as soon as they are out,
// belong to the transport while their reply is on the wire, and report by
// signal. Every call has a deadline and ends when the transport stops.
//
// The description is shared and lives as long as the transport keeps it.
class SonyRpcCommunicator : public DslrCommunicatorBase
{
    Q_OBJECT
public:
    // How long a call may take when its command names no limit of its own.
    static constexpr int DefaultCallTimeoutMs = 10000;
    // A long-polling call held longer than this by the camera is given up and
    // asked again.
    static constexpr int LongPollTimeoutMs = 60000;
    // A URL download that receives nothing for this long fails.
    static constexpr int DownloadStallTimeoutMs = 30000;
    // What the live-view reply may hold that the cutter has not taken. The
    // limit also holds back reading from the network, so a camera that sends
    // faster than we cut is held back by TCP instead of filling memory.
    static constexpr qint64 LvReadBufferBytes = 1024 * 1024;

    explicit SonyRpcCommunicator(QSharedPointer<SsdpDevice> description, QObject* parent = nullptr);
    ~SonyRpcCommunicator() override;

    quint8 communicatorType() const override { return COMMUNICATOR_SONY_RPC; }

    // The newest cut live-view packet, owned by the caller from now on; null
    // when no packet was cut since the last take. Any thread.
    DslrBuffer* takeLvFrame();
    QSharedPointer<SsdpDevice> ssdpDevice() const { return m_ssdpDevice; }
    QUrl cameraUrl() const;
    // Whether `url` may be asked for: plain http on the host of the camera's
    // API (which the discovery takes only from the host that answered its
    // search). A camera's answers name the live view and the pictures; they
    // must not send our requests to any other host. Any thread.
    bool isCameraUrl(const QString& url) const;
    QString manufacturer() const;
    QString modelName() const;
    bool isLvFetchActive() const { return m_lvFetchActive.load(); }
    // The last stream asked for was refused: the camera answered with an
    // HTTP error (it is not in live view), or the URL was not the camera's.
    // Cleared when a stream is asked for again. Any thread.
    bool isLvStreamRefused() const { return m_lvStreamRefused.load(); }

    // Limits for calls that name none (tests shorten them). Any thread.
    void setCallTimeoutMs(int ms) { m_callTimeoutMs = qMax(1, ms); }
    void setLongPollTimeoutMs(int ms) { m_longPollTimeoutMs = qMax(1, ms); }

    // Cuts what the stream delivered; the same as a stream read, for the
    // benchmark and tests that feed bytes of their own (transport thread or
    // a transport that is not running).
    void feedLvBytes(const QByteArray& bytes);
    // Live-view packets cut since the transport was made (any thread).
    quint64 lvPacketsCut() const { return m_lvPacketsCut.load(); }
    // Stream bytes held and not yet part of a cut packet.
    int lvBufferedBytes() const;

    Q_INVOKABLE void startLvFetch(const QString& lvUrl);
    Q_INVOKABLE void stopLvFetch();
    // Gives up every long-running call still on the wire without reporting
    // it: the caller no longer wants the answer (a camera being closed).
    Q_INVOKABLE void abortLongRunningCommands();

public slots:
    void onLvFetchReadyRead();

protected:
    void startConnection() override;
    void stopConnection() override;
    void sendCommand(DslrCommandBase* command) override;
    bool awaitsCamera() const override;
    QString awaitedWords() const override;
    void askForSignOfLife() override;

private:
    // The head of a JSON-RPC call to `url` with a body of `bodyBytes`.
    static QNetworkRequest callRequest(const QUrl& url, int priority, int bodyBytes);
    void onLvFetchFinished();
    void releaseLvReply();
    // The reply is aborted when `ms` pass before it finished.
    static void armDeadline(QNetworkReply* reply, int ms);
    QList<SonyRpcCommand*> ownedCommands() const;

    QSharedPointer<SsdpDevice> m_ssdpDevice;
    QUrl m_cameraUrl;
    QNetworkAccessManager* m_manager = nullptr;
    QString m_manufacturer;
    QString m_modelName;
    mutable QMutex m_infoMutex;
    std::atomic<bool> m_lvFetchActive{false};
    std::atomic<bool> m_lvStreamRefused{false};
    QPointer<QNetworkReply> m_lvReply;
    SonyLvCutter m_lvCutter;
    mutable QMutex m_lvBufferMutex;
    DslrBuffer* m_lvFrame = nullptr;
    QMutex m_lvFrameMutex;
    std::atomic<quint64> m_lvPacketsCut{0};
    std::atomic<int> m_callTimeoutMs{DefaultCallTimeoutMs};
    std::atomic<int> m_longPollTimeoutMs{LongPollTimeoutMs};
};
