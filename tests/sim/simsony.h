#pragma once
// A simulated Sony camera on Wi-Fi, with Qt only: its UPnP description and
// its JSON-RPC camera API over HTTP/1.1 (keep-alive) on /sony/camera and
// /sony/avContent, read and written with Qt's JSON; the long-polling event
// request held until something changes (or a hold limit); the live-view
// stream in the camera's packet layout at a chosen rate; answers to SSDP
// searches. Every request is logged (method, params, id, version, headers).
//
// It runs on a thread of its own, so that a test may block on a camera call
// while the camera answers; every public operation is safe from any thread.
//
// Named faults make it answer one method badly (bad JSON, an array or an
// empty body, members of the wrong type, an error code, no answer at all, a
// close in the middle of the body) and send a damaged stream (a start code
// too near the start, a size of 0xFFFFFF followed by the end of the stream,
// two packets in one write).

#include "simserverthread.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>


namespace lqsim {

class SimSonyServer;

class SimSony : public QObject
{
    Q_OBJECT
public:
    enum class Fault {
        None,
        BadJson,      // 200 with a body that is not JSON
        ArrayBody,    // 200 with a JSON array
        EmptyBody,    // 200 with no body
        WrongTypes,   // "result" and "id" of the wrong JSON types
        ErrorCode,    // {"error": [40403, "..."], "id": n}
        NoAnswer,     // the request is read and never answered
        CloseMidBody, // the head announces more than is sent, then the close
        HugeBody,     // a body larger than any camera's answer
    };
    enum class StreamFault {
        None,
        EarlyStartCode, // three bytes and a start code in front of the packets
        HugeSizeThenCut, // a header announcing 0xFFFFFF bytes, some, then the end
        TwoPackets,      // every write carries two packets
    };
    struct LoggedRequest
    {
        QString path;
        QString method;
        QJsonArray params;
        QJsonValue id;
        QString version;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // When the request had arrived (steady clock, nanoseconds), as the
        // PTP camera's log has it.
        qint64 receivedNs = 0;
    };

    static constexpr int DefaultHoldLimitMs = 2000;

    explicit SimSony(QObject* parent = nullptr);
    ~SimSony() override;

    // Starts the camera's thread and its HTTP server on `address`.
    bool start(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    void stop();
    // Holds the camera's thread, as when its program is stopped: nothing
    // answered or sent, sockets kept open (SimThreadHold). It goes on at
    // thaw() or after `maximumMs`.
    void freeze(int maximumMs);
    void thaw();
    bool isFrozen() const;
    // Answers SSDP searches on `interfaceAddress`'s link (port 1900), each
    // after `delayMs`.
    bool startSsdp(const QHostAddress& interfaceAddress, int delayMs = 0);

    quint16 port() const;
    QString baseUrl() const;      // "http://<address>:<port>"
    QString descriptionUrl() const;
    QString actionListUrl() const; // "<base>/sony"
    QString liveviewUrl() const;
    QByteArray description() const;

    // The camera's settings ("shutterSpeed", "fNumber", ...): current value
    // and candidates. A change wakes a held event request.
    void setValue(const QString& name, const QJsonValue& current);
    QJsonValue value(const QString& name) const;
    void setCandidates(const QString& name, const QJsonArray& candidates);
    // Replaces the event answer with this one (empty: the camera's own).
    void setEventOverride(const QJsonArray& result);
    // Wakes a held event request (as a change of the camera would).
    void notifyChange();
    void setApiList(const QStringList& methods);
    QStringList apiList() const;
    // The "results" of getMethodTypes (entries [name, params, results, version]).
    void setMethodTypes(const QJsonArray& results);
    void setHoldLimitMs(int ms);
    void setFault(const QString& method, Fault fault);
    // The next `count` calls of `method` fail with this error code.
    void failNext(const QString& method, int count, int code = 40403);
    void clearFaults();

    // Pictures: a file the camera serves under /postview/<name>, its URL,
    // the URLs a picture-taking call answers (default: one file, made on
    // demand), a file answered with 404 although offered.
    void setPostview(const QString& name, const QByteArray& bytes);
    QString postviewUrl(const QString& name) const;
    void setPictureUrls(const QStringList& urls);
    void refusePostview(const QString& name);
    // Bulb: after the stop the camera reports "IDLE" (default) or stays
    // saving for ever; the bulbShooting event then offers these URLs.
    void setIdleAfterBulb(bool value);
    void setBulbUrls(const QStringList& urls);
    // The contents listing: so many pictures on the one storage source
    // (0: no source at all).
    void setContentCount(int count);

    // Live view: frames of this size, so many per second (0: as fast as the
    // connection takes them).
    void setStreamFormat(int width, int height, int framesPerSecond);
    void setStreamFault(StreamFault fault);
    // The camera ends its live view on its own: its stream closes and is
    // refused from then on, and liveviewStatus reads false, told with the
    // next event answer that is due anyway (not at once).
    void endLiveviewQuietly();
    // Every packet carries these bytes as its picture (empty: the made
    // picture of the stream format again).
    void setStreamJpeg(const QByteArray& jpeg);
    quint64 streamPacketsSent() const;
    // The sequence number of the packet sent last (the newest).
    quint32 lastStreamSequence() const;

    QList<LoggedRequest> log() const;
    QStringList loggedMethods() const;
    int count(const QString& method) const;
    void clearLog();
    // Event requests held now.
    int heldEvents() const;
    int maxHeldEvents() const;
    bool recMode() const;

    // One live-view packet as the camera sends it, for tests and fuzz seeds.
    static QByteArray streamPacket(quint16 sequence, const QByteArray& jpeg, int padding);
    static QByteArray testJpeg(int width, int height, int index);

private:
    friend class SimSonyServer;
    SimServerThread m_thread;
    SimSonyServer* m_server = nullptr;
};

} // namespace lqsim
