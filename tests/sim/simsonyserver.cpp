/*
 * Plays the camera's side of the protocol: HTTP requests enter through onRequest, which serves the
 * live-view stream and pictures itself and passes JSON calls to call() for a reply. An event
 * request with nothing new to tell is parked in m_held until wakeHeld, its timer or a disconnect
 * releases it. Live-view sockets sit in m_streams and are fed by pumpStreams, from a timer or
 * whenever bytes leave. After construction, the state named without the m_ prefix is guarded by
 * mutex, while m_ members are used without it. start() must succeed before startSsdp(), which
 * needs the server's address.
 */
#include "simsonyserver.h"

#include "simssdpdescription.h"
#include "simssdpresponder.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

namespace lqsim {

namespace {

// Where the camera's feed puts each entry type.
enum EventIndex {
    // The numbers are positions in the answer array, not identifiers, so the gaps matter: a client
    // finds an entry by its index, and changing a value here moves that entry in the answer.
    IxCameraStatus = 1,
    IxZoom = 2,
    IxLiveviewStatus = 3,
    IxStorage = 10,
    IxCameraFunction = 12,
    IxExposureMode = 18,
    IxPostviewImageSize = 19,
    IxShootMode = 21,
    IxExposureCompensation = 25,
    IxFNumber = 27,
    IxFocusMode = 28,
    IxIsoSpeedRate = 29,
    IxShutterSpeed = 32,
    IxWhiteBalance = 33,
    IxStillQuality = 37,
    IxBatteryInfo = 56,
    IxBulbShooting = 65,
    // One more than the highest index in use, 65, as it is the length of the array. An entry
    // placed further back needs this raised first, or eventResult writes outside its vector.
    EventEntries = 66,
};

// set method -> setting name
const QHash<QString, QString>& setMethods()
{
    // Serves three purposes: the constructor adds the keys to the API list, call() looks up the
    // setting to change, and onRequest uses it to tell which calls must wake held event requests.
    // A new setter added here also needs a candidates entry, or call() refuses its values.
    static const QHash<QString, QString> table = {
        {QStringLiteral("setShutterSpeed"), QStringLiteral("shutterSpeed")},
        {QStringLiteral("setFNumber"), QStringLiteral("fNumber")},
        {QStringLiteral("setIsoSpeedRate"), QStringLiteral("isoSpeedRate")},
        {QStringLiteral("setExposureCompensation"), QStringLiteral("exposureCompensation")},
        {QStringLiteral("setWhiteBalance"), QStringLiteral("whiteBalance")},
        {QStringLiteral("setFocusMode"), QStringLiteral("focusMode")},
        {QStringLiteral("setExposureMode"), QStringLiteral("exposureMode")},
        {QStringLiteral("setPostviewImageSize"), QStringLiteral("postviewImageSize")},
        {QStringLiteral("setStillQuality"), QStringLiteral("stillQuality")},
        {QStringLiteral("setShootMode"), QStringLiteral("shootMode")},
    };
    return table;
}

// Calls a camera refuses until the remote-shooting mode is on.
const QStringList kShootingMethods = {
    QStringLiteral("actTakePicture"), QStringLiteral("awaitTakePicture"), QStringLiteral("startLiveview"),
    QStringLiteral("startMovieRec"), QStringLiteral("startBulbShooting"), QStringLiteral("actZoom"),
    QStringLiteral("setTouchAFPosition"), QStringLiteral("stopBulbShooting"),
};

QJsonObject errorObject(int code, const QString& text)
{
    // The error member is a pair of number and text. onRequest looks for this member to tell a
    // refused call from one that changed something.
    return QJsonObject{{QStringLiteral("error"), QJsonArray{code, text}}};
}

QJsonObject resultObject(const QJsonArray& result)
{
    // The array given is the whole positional result, so a method with two results passes both
    // elements here, as getAvailableWhiteBalance does.
    return QJsonObject{{QStringLiteral("result"), result}};
}

// A result of one element (an array stays one element, not the whole).
QJsonObject resultOf(const QJsonValue& value)
{
    // append() nests an array where resultObject() would use it as the result itself: the list
    // ["1.0", "1.1"] becomes "result": [["1.0", "1.1"]], with the list as the first element.
    QJsonArray result;
    result.append(value);
    return resultObject(result);
}

} // namespace

// Fills in the state of a camera at rest: settings, their candidates, the API list and the method
// types, in that order because the method types are derived from the finished API list. No lock is
// taken, since no server is running yet.
SimSonyServer::SimSonyServer()
{
    // The JSON types count as much as the values, because they go into event answers unchanged: an
    // aperture or ISO value is a string, exposure compensation a number, liveviewStatus a boolean.
    values = {
        {QStringLiteral("shutterSpeed"), QStringLiteral("1/125")},
        {QStringLiteral("fNumber"), QStringLiteral("5.6")},
        {QStringLiteral("isoSpeedRate"), QStringLiteral("100")},
        {QStringLiteral("exposureCompensation"), 0},
        {QStringLiteral("whiteBalance"), QStringLiteral("Auto WB")},
        {QStringLiteral("focusMode"), QStringLiteral("AF-S")},
        {QStringLiteral("exposureMode"), QStringLiteral("Manual")},
        {QStringLiteral("postviewImageSize"), QStringLiteral("2M")},
        {QStringLiteral("stillQuality"), QStringLiteral("Fine")},
        {QStringLiteral("shootMode"), QStringLiteral("still")},
        {QStringLiteral("cameraStatus"), QStringLiteral("IDLE")},
        {QStringLiteral("numberOfRecordableImages"), 125},
        {QStringLiteral("recordableTime"), -1},
        {QStringLiteral("liveviewStatus"), false},
    };
    // A setter accepts just the strings listed for its setting, so a default in values should also
    // appear here. Exposure compensation has no list, because call() checks it against a numeric
    // range instead.
    candidates = {
        {QStringLiteral("shutterSpeed"),
         QJsonArray{QStringLiteral("30\""), QStringLiteral("1\""), QStringLiteral("1/30"), QStringLiteral("1/125"),
                    QStringLiteral("1/1000"), QStringLiteral("1/4000"), QStringLiteral("BULB")}},
        {QStringLiteral("fNumber"),
         QJsonArray{QStringLiteral("2.8"), QStringLiteral("4.0"), QStringLiteral("5.6"), QStringLiteral("8.0"),
                    QStringLiteral("11")}},
        {QStringLiteral("isoSpeedRate"),
         QJsonArray{QStringLiteral("AUTO"), QStringLiteral("100"), QStringLiteral("200"), QStringLiteral("400"),
                    QStringLiteral("800")}},
        {QStringLiteral("whiteBalance"),
         QJsonArray{QStringLiteral("Auto WB"), QStringLiteral("Daylight"), QStringLiteral("Shade"),
                    QStringLiteral("Cloudy")}},
        {QStringLiteral("focusMode"), QJsonArray{QStringLiteral("AF-S"), QStringLiteral("AF-C"), QStringLiteral("MF")}},
        {QStringLiteral("exposureMode"),
         QJsonArray{QStringLiteral("Program Auto"), QStringLiteral("Aperture"), QStringLiteral("Shutter"),
                    QStringLiteral("Manual")}},
        {QStringLiteral("postviewImageSize"), QJsonArray{QStringLiteral("Original"), QStringLiteral("2M")}},
        {QStringLiteral("stillQuality"),
         QJsonArray{QStringLiteral("RAW+JPEG"), QStringLiteral("Fine"), QStringLiteral("Standard")}},
        {QStringLiteral("shootMode"), QJsonArray{QStringLiteral("still"), QStringLiteral("movie")}},
    };
    // call() refuses a camera method that is not in this list before it looks at anything else, so
    // a method implemented there stays unreachable until its name is added.
    apiList = QStringList{QStringLiteral("getMethodTypes"), QStringLiteral("getVersions"),
                          QStringLiteral("getAvailableApiList"), QStringLiteral("startRecMode"),
                          QStringLiteral("stopRecMode"), QStringLiteral("getEvent"),
                          QStringLiteral("startLiveview"), QStringLiteral("stopLiveview"),
                          QStringLiteral("actTakePicture"), QStringLiteral("getAvailableWhiteBalance"),
                          QStringLiteral("awaitTakePicture"), QStringLiteral("startBulbShooting"),
                          QStringLiteral("stopBulbShooting"), QStringLiteral("setTouchAFPosition"),
                          QStringLiteral("cancelTouchAFPosition"), QStringLiteral("actZoom"),
                          QStringLiteral("startMovieRec"), QStringLiteral("stopMovieRec"),
                          QStringLiteral("setCameraFunction")};
    // The hash has no defined order, so the setters may follow the fixed names in any order. A
    // test should look for a name in the list and not rely on its position.
    for (auto it = setMethods().constBegin(); it != setMethods().constEnd(); ++it)
        apiList.append(it.key());
    // getEvent is offered in three versions, listed out of order.
    for (const QString& name : qAsConst(apiList)) {
        // getEvent would otherwise also get a plain 1.0 entry without parameter types, next to the
        // three entries added after this loop.
        if (name == QLatin1String("getEvent"))
            continue;
        // The entry's four fields are name, parameter types, result types and version. The type
        // lists stay empty here, so a client can learn just the name and version from them.
        methodTypes.append(QJsonArray{name, QJsonArray(), QJsonArray(), QStringLiteral("1.0")});
    }
    // The highest version, 1.2, stands in the middle, so a client that takes the first or the last
    // entry ends up with 1.1 or 1.0. It has to compare the versions to find the newest.
    for (const char* version : {"1.1", "1.2", "1.0"})
        methodTypes.append(QJsonArray{QStringLiteral("getEvent"), QJsonArray{QStringLiteral("bool")},
                                      QJsonArray{QStringLiteral("Object*")}, QString::fromLatin1(version)});
}

SimSonyServer::~SimSonyServer()
{
    stop();
}

// Returns false when a server already exists or when listening fails. The address and port are
// published at the end, once the real port is known.
bool SimSonyServer::start(const QHostAddress& listenAddress, quint16 listenPort)
{
    if (m_http)
        return false;
    m_http = new SimHttpServer(this);
    if (!m_http->start(listenAddress, listenPort)) {
        // Clearing the pointer keeps m_http meaning "running", so that a later start() can try
        // again, for example with another port.
        delete m_http;
        m_http = nullptr;
        return false;
    }
    m_http->setHandler([this](QTcpSocket* socket, const SimHttpServer::Request& request) { onRequest(socket, request); });
    m_streamTimer = new QTimer(this);
    // Qt's default coarse timer may be off by about 5 percent, which would show in the frame rate.
    // The precise type keeps to milliseconds.
    m_streamTimer->setTimerType(Qt::PreciseTimer);
    connect(m_streamTimer, &QTimer::timeout, this, &SimSonyServer::pumpStreams);
    QMutexLocker lock(&mutex);
    address = listenAddress;
    // The port is read back from the server because the caller may pass 0 to let the system choose
    // one. Address and port must both be set before descriptionDocument(), which builds its URL
    // from them.
    port = m_http->port();
    m_http->setDocument(QStringLiteral("/desc.xml"), descriptionDocument());
    return true;
}

// Held requests and streams are forgotten before the HTTP server goes, so that a disconnect signal
// from a closing socket finds no entry in releaseHeld and nothing is written to it. Calling this
// when nothing runs does nothing, so the destructor can call it after an explicit stop.
void SimSonyServer::stop()
{
    for (Held& h : m_held)
        delete h.timer;
    m_held.clear();
    m_streams.clear();
    if (m_streamTimer)
        m_streamTimer->stop();
    if (m_ssdp) {
        m_ssdp->stop();
        delete m_ssdp;
        m_ssdp = nullptr;
    }
    if (m_http) {
        m_http->stop();
        delete m_http;
        m_http = nullptr;
    }
}

bool SimSonyServer::startSsdp(const QHostAddress& interfaceAddress, int delayMs)
{
    // The announcement carries the URL of the description, which exists only while the HTTP server
    // is up.
    if (!m_http)
        return false;
    // A second call keeps the responder and gives it the new delay, announcement and interface.
    if (!m_ssdp)
        m_ssdp = new SimSsdpResponder(this);
    m_ssdp->setAnswerDelayMs(delayMs);
    SimSsdpResponder::Announcement announcement;
    announcement.usn = SimSonyDescription().udn + QStringLiteral("::upnp:rootdevice");
    announcement.location = m_http->url(QStringLiteral("/desc.xml"));
    m_ssdp->setAnnouncements({announcement});
    return m_ssdp->start(SimSsdpResponder::SsdpPort, interfaceAddress);
}

QString SimSonyServer::baseUrl() const
{
    // Takes no lock itself, because start() and call() use it while mutex is already held.
    return QStringLiteral("http://%1:%2").arg(address.toString()).arg(port);
}

QByteArray SimSonyServer::descriptionDocument() const
{
    SimSonyDescription d;
    d.actionListUrl = baseUrl() + QStringLiteral("/sony");
    return sonyDescription(d);
}

// ---------------------------------------------------------------------------
// Requests

void SimSonyServer::onRequest(QTcpSocket* socket, const SimHttpServer::Request& request)
{
    // The stream request is matched before the API paths and is not added to the log; its effect
    // shows in the packet counters instead.
    if (request.method == QLatin1String("GET") && request.path == QLatin1String("/liveview/liveviewstream")) {
        bool refused = false;
        {
            QMutexLocker lock(&mutex);
            // The flag is copied so that the lock is released before the socket is used.
            // stopLiveview sets it and startLiveview clears it.
            refused = streamRefused;
        }
        if (refused) {
            m_http->respond(socket, 404, QByteArray(), QByteArray());
            return;
        }
        // From here the connection carries an endless stream and no further HTTP exchange, so it
        // leaves the server's request handling before startStream writes its own head.
        m_http->takeOver(socket);
        startStream(socket);
        return;
    }
    if (request.method == QLatin1String("GET") && request.path.startsWith(QLatin1String("/postview/"))) {
        // "/postview/" is 10 characters long, so "/postview/pict0001.jpg" gives "pict0001.jpg".
        const QString name = request.path.mid(10);
        QByteArray body;
        bool found = false;
        {
            QMutexLocker lock(&mutex);
            SimSony::LoggedRequest logged;
            logged.path = request.path;
            logged.method = QStringLiteral("GET");
            logged.headers = request.headers;
            log.append(logged);
            // The refusal is checked first, so it also hides a picture whose bytes are present.
            // The name may still be offered in an answer, and the download then ends in a 404.
            if (!refusedPostviews.contains(name)) {
                auto it = postviews.constFind(name);
                if (it != postviews.constEnd()) {
                    body = *it;
                    found = true;
                } else if (name == QLatin1String("pict0001.jpg")) {
                    // This is the file a picture-taking call offers by default. It is made at the
                    // first download and stored, so later downloads return the same bytes. Bytes
                    // stored earlier under this name are found above and take precedence.
                    body = SimSony::testJpeg(160, 120, 1);
                    postviews.insert(name, body);
                    found = true;
                }
            }
        }
        if (found)
            m_http->respond(socket, 200, "image/jpeg", body);
        else
            m_http->respond(socket, 404, QByteArray(), QByteArray());
        return;
    }
    const bool isApi = request.path == QLatin1String("/sony/camera") || request.path == QLatin1String("/sony/avContent");
    if (request.method != QLatin1String("POST") || !isApi) {
        m_http->respond(socket, 404, QByteArray(), QByteArray());
        return;
    }
    // A body that is not a JSON object gives an empty object here, so the method becomes an empty
    // string. Such a request is still logged and then refused like an unknown method.
    const QJsonObject object = QJsonDocument::fromJson(request.body).object();
    SimSony::LoggedRequest logged;
    logged.path = request.path;
    logged.method = object.value(QStringLiteral("method")).toString();
    logged.params = object.value(QStringLiteral("params")).toArray();
    // Kept as a JSON value and not as a number, so that the reply returns the id with the type the
    // client sent.
    logged.id = object.value(QStringLiteral("id"));
    logged.version = object.value(QStringLiteral("version")).toString();
    logged.headers = request.headers;
    logged.body = request.body;
    logged.receivedNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();

    // The decision is made under the lock, and the sockets are written to after it is released.
    SimSony::Fault fault = SimSony::Fault::None;
    QJsonObject reply;
    bool hold = false;
    {
        QMutexLocker lock(&mutex);
        // Logged before any fault is chosen, so a request that gets no answer or a broken one
        // still appears in the log.
        log.append(logged);
        // An entry for the method itself wins over the one for "*", which covers the methods
        // without an entry of their own.
        fault = faults.value(logged.method, faults.value(QStringLiteral("*"), SimSony::Fault::None));
        auto failing = failNext.find(logged.method);
        if (fault == SimSony::Fault::None && failing != failNext.end() && failing->first > 0) {
            // Each failing answer uses up one of the requested failures. With a count of 2, two
            // calls get the error and the third reaches call(). A fault set for the method takes
            // precedence and leaves the count as it is.
            --failing->first;
            reply = errorObject(failing->second, QStringLiteral("Failing on request"));
        } else if (fault == SimSony::Fault::None) {
            // Takes the part after the last slash: "/sony/avContent" gives "avContent", which
            // selects the service in call().
            const QString service = request.path.mid(request.path.lastIndexOf(QLatin1Char('/')) + 1);
            reply = call(service, logged.method, logged.params, &hold);
        }
    }
    if (fault != SimSony::Fault::None) {
        answerFault(socket, fault, logged.id);
        return;
    }
    if (hold) {
        // No reply is sent now. The entry keeps what releaseHeld needs later: the socket to answer
        // on, the id to return and the timer that ends the wait.
        Held h;
        h.socket = socket;
        // The key serves to find the entry again. It is compared and never dereferenced, so it
        // stays usable as an identity even when the socket can no longer be written to.
        h.key = socket;
        h.id = logged.id;
        // A client that gives up on its request closes the connection.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { releaseHeld(socket, false, true); });
        h.timer = new QTimer(this);
        h.timer->setSingleShot(true);
        connect(h.timer, &QTimer::timeout, this, [this, socket] { releaseHeld(socket, true); });
        {
            QMutexLocker lock(&mutex);
            // holdLimitMs can be changed by a test, so it is read under the lock. A later change
            // affects the next held request, not this one, whose timer already runs.
            h.timer->start(holdLimitMs);
            ++held;
            // Keeps the highest number held at the same time, so a test can see afterwards whether
            // a client ever had two event requests open at once.
            maxHeld = qMax(maxHeld, held);
        }
        m_held.append(h);
        return;
    }
    // The id is added here for the replies of call() and for the counted failures alike, so those
    // need not know it.
    reply.insert(QStringLiteral("id"), logged.id);
    answer(socket, reply);
    // A change made by this call reaches the held event requests.
    if (setMethods().contains(logged.method) && !reply.contains(QStringLiteral("error")))
        wakeHeld();
}

// Computes the reply to one call and updates the camera's state. It runs with mutex held by
// onRequest, so it must neither lock again nor call wakeHeld directly, since that leads to
// releaseHeld, which locks. Changes set unreported and queue the wake-up, which then runs from the
// event loop after onRequest has finished. To park the request it sets *hold, and the returned
// object is ignored.
QJsonObject SimSonyServer::call(const QString& service, const QString& method, const QJsonArray& params, bool* hold)
{
    if (service == QLatin1String("avContent")) {
        // Answered in either camera function, so a client can ask for the versions before it
        // switches. The other contents calls are refused until setCameraFunction has selected
        // "Contents Transfer".
        if (method == QLatin1String("getMethodTypes"))
            return QJsonObject{{QStringLiteral("results"),
                                QJsonArray{QJsonArray{QStringLiteral("getContentList"), QJsonArray(), QJsonArray(),
                                                      QStringLiteral("1.3")}}}};
        if (cameraFunction != QLatin1String("Contents Transfer"))
            return errorObject(1, QStringLiteral("Not Available Now"));
        const QString source = QStringLiteral("storage:memoryCard1");
        if (method == QLatin1String("getSourceList")) {
            // With no pictures the result is [[]], an empty list as the first element, and not an
            // error.
            QJsonArray sources;
            if (contentCount > 0)
                sources.append(QJsonObject{{QStringLiteral("source"), source}});
            return resultOf(sources);
        }
        if (method == QLatin1String("getContentCount"))
            return resultOf(QJsonObject{{QStringLiteral("count"), contentCount}});
        if (method == QLatin1String("getContentList")) {
            // at() on an empty array gives an undefined value and toObject() then an empty object,
            // so missing parameters read as start 0 and count 0 and yield an empty list.
            const QJsonObject p = params.at(0).toObject();
            const int start = p.value(QStringLiteral("stIdx")).toInt();
            const int cnt = p.value(QStringLiteral("cnt")).toInt();
            QJsonArray entries;
            // A camera lists what it has, at most what was asked.
            const int have = qMin(contentCount, 1000);
            // Stops at whichever comes first, the end of the pictures or the count asked for. With
            // 55 pictures, stIdx 50 and cnt 10, it lists 50 to 54. A start beyond the end gives an
            // empty list.
            for (int i = start; i < have && i < start + cnt; ++i) {
                // The index is padded with zeros to five digits, so picture 7 is DSC00007.JPG. The
                // name is served by the /postview/ branch of onRequest, which answers 404 unless a
                // test has stored bytes for it.
                const QString url = baseUrl() + QStringLiteral("/postview/DSC%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
                entries.append(QJsonObject{
                    {QStringLiteral("uri"), QStringLiteral("image:content?contentId=%1").arg(i)},
                    {QStringLiteral("content"),
                     QJsonObject{{QStringLiteral("original"),
                                  QJsonArray{QJsonObject{{QStringLiteral("url"), url},
                                                         {QStringLiteral("stillObject"), QStringLiteral("jpeg")}}}}}}});
            }
            return resultOf(entries);
        }
        return errorObject(12, QStringLiteral("No Such Method"));
    }
    // Checked before the remote-shooting mode, so a method taken off the list gives "No Such
    // Method" in either mode.
    if (!apiList.contains(method))
        return errorObject(12, QStringLiteral("No Such Method"));
    // Settings are not among the refused calls, so a client can change them before startRecMode.
    if (kShootingMethods.contains(method) && !recMode)
        return errorObject(1, QStringLiteral("Not Available Now"));
    if (method == QLatin1String("getMethodTypes"))
        return QJsonObject{{QStringLiteral("results"), methodTypes}};
    if (method == QLatin1String("getVersions"))
        return resultOf(QJsonArray{QStringLiteral("1.0"), QStringLiteral("1.1"), QStringLiteral("1.2")});
    if (method == QLatin1String("getAvailableApiList"))
        return resultOf(QJsonArray::fromStringList(apiList));
    if (method == QLatin1String("startRecMode")) {
        recMode = true;
        return resultOf(0);
    }
    if (method == QLatin1String("stopRecMode")) {
        recMode = false;
        return resultOf(0);
    }
    if (method == QLatin1String("getEvent")) {
        // Exactly one boolean is accepted. A number such as 1 in its place is an illegal argument,
        // not a true.
        if (params.size() != 1 || !params.at(0).isBool())
            return errorObject(3, QStringLiteral("Illegal Argument"));
        // True asks to wait for a change, and the request is held just when there is none to tell.
        // After startLiveview, for example, the first getEvent [true] is answered at once and a
        // second one is held. With false the answer comes at once in either case.
        if (params.at(0).toBool() && !unreported) {
            *hold = true;
            return QJsonObject();
        }
        unreported = false;
        // Built before bulbShootingPending is cleared, because the bulb entry is included only
        // while that flag is set. Clearing it afterwards makes the URLs appear in one event answer
        // and not in the next.
        const QJsonArray result = eventResult();
        bulbShootingPending = false;
        return resultObject(result);
    }
    if (method == QLatin1String("getAvailableWhiteBalance")) {
        QJsonArray modes;
        for (const QJsonValue& mode : candidates.value(QStringLiteral("whiteBalance")))
            modes.append(QJsonObject{{QStringLiteral("whiteBalanceMode"), mode},
                                     {QStringLiteral("colorTemperatureRange"), QJsonArray()}});
        // Here the result has two elements, the current mode and the list of modes, so it goes
        // through resultObject and not resultOf.
        return resultObject({QJsonObject{{QStringLiteral("whiteBalanceMode"), values.value(QStringLiteral("whiteBalance"))},
                                         {QStringLiteral("colorTemperature"), -1}},
                             modes});
    }
    if (method == QLatin1String("startLiveview")) {
        values.insert(QStringLiteral("liveviewStatus"), true);
        streamRefused = false;
        // Covers the case in which no event request is held at the moment: the queued wake-up then
        // finds nobody, and the flag makes the next getEvent answer at once instead of waiting.
        unreported = true;
        QMetaObject::invokeMethod(this, "wakeHeld", Qt::QueuedConnection);
        return resultOf(baseUrl() + QStringLiteral("/liveview/liveviewstream"));
    }
    if (method == QLatin1String("stopLiveview")) {
        values.insert(QStringLiteral("liveviewStatus"), false);
        // Set together with the status, so a client that reconnects to the stream before the next
        // startLiveview gets a 404.
        streamRefused = true;
        unreported = true;
        QMetaObject::invokeMethod(this, "wakeHeld", Qt::QueuedConnection);
        // Queued like the wake-up, so the reply to this call is written before the open streams
        // are closed.
        QMetaObject::invokeMethod(this, "endStreams", Qt::QueuedConnection);
        return resultOf(0);
    }
    if (method == QLatin1String("actTakePicture") || method == QLatin1String("awaitTakePicture")) {
        const QStringList urls = pictureUrls.isEmpty()
                                     ? QStringList{baseUrl() + QStringLiteral("/postview/pict0001.jpg")}
                                     : pictureUrls;
        return resultOf(QJsonArray::fromStringList(urls));
    }
    if (method == QLatin1String("startBulbShooting")) {
        values.insert(QStringLiteral("cameraStatus"), QStringLiteral("StillCapturing"));
        unreported = true;
        QMetaObject::invokeMethod(this, "wakeHeld", Qt::QueuedConnection);
        return resultOf(0);
    }
    if (method == QLatin1String("stopBulbShooting")) {
        // With idleAfterBulb off, the status stays "StillSaving" until something else sets it,
        // which lets a test see how a client copes with a camera that does not become idle.
        values.insert(QStringLiteral("cameraStatus"),
                      idleAfterBulb ? QStringLiteral("IDLE") : QStringLiteral("StillSaving"));
        // Without URLs the next event answer carries no bulb entry at all, rather than one with an
        // empty list.
        bulbShootingPending = !bulbUrls.isEmpty();
        unreported = true;
        QMetaObject::invokeMethod(this, "wakeHeld", Qt::QueuedConnection);
        return resultOf(0);
    }
    if (method == QLatin1String("setTouchAFPosition")) {
        if (params.size() != 2 || !params.at(0).isDouble() || !params.at(1).isDouble())
            return errorObject(3, QStringLiteral("Illegal Argument"));
        // Stored as received, x first and then y, without a range check; cancelTouchAFPosition
        // empties it again.
        touchAf = params;
        return resultOf(QJsonObject{{QStringLiteral("AFResult"), true}});
    }
    if (method == QLatin1String("cancelTouchAFPosition")) {
        touchAf = QJsonArray();
        return resultOf(0);
    }
    if (method == QLatin1String("actZoom")) {
        if (params.size() != 2)
            return errorObject(3, QStringLiteral("Illegal Argument"));
        const QString direction = params.at(0).toString();
        // Each call moves by 25 and is clipped to 0 to 100, so another "in" at 100 computes 125
        // and stays at 100.
        zoomPosition = qBound(0, zoomPosition + (direction == QLatin1String("in") ? 25 : -25), 100);
        unreported = true;
        QMetaObject::invokeMethod(this, "wakeHeld", Qt::QueuedConnection);
        return resultOf(0);
    }
    if (method == QLatin1String("startMovieRec") || method == QLatin1String("stopMovieRec")) {
        if (values.value(QStringLiteral("shootMode")).toString() != QLatin1String("movie"))
            return errorObject(1, QStringLiteral("Not Available Now"));
        values.insert(QStringLiteral("cameraStatus"), method == QLatin1String("startMovieRec")
                                                           ? QStringLiteral("MovieRecording")
                                                           : QStringLiteral("IDLE"));
        return resultOf(0);
    }
    if (method == QLatin1String("setCameraFunction")) {
        // Reading the first element before the size check is harmless, as a missing one gives an
        // empty string, which the test below refuses.
        const QString function = params.at(0).toString();
        if (params.size() != 1
            || (function != QLatin1String("Contents Transfer") && function != QLatin1String("Remote Shooting")))
            return errorObject(3, QStringLiteral("Illegal Argument"));
        cameraFunction = function;
        unreported = true;
        QMetaObject::invokeMethod(this, "wakeHeld", Qt::QueuedConnection);
        return resultOf(0);
    }
    // Empty for a method that is no setter. The branches below queue no wake-up, because onRequest
    // calls wakeHeld itself after it has answered a setter successfully.
    const QString setting = setMethods().value(method);
    if (!setting.isEmpty()) {
        if (setting == QLatin1String("exposureCompensation")) {
            const QJsonValue v = params.at(0);
            // The limits match the minimum and maximum announced in the event entry, so a change
            // here has to be made there too.
            if (params.size() != 1 || !v.isDouble() || v.toInt() < -9 || v.toInt() > 9)
                return errorObject(3, QStringLiteral("Illegal Argument"));
            values.insert(setting, v.toInt());
            unreported = true;
            return resultOf(0);
        }
        const QJsonValue v = params.at(0);
        // White balance takes three parameters: the mode, a boolean and a number. Their types are
        // checked, but the mode alone is stored. The other settings take exactly one value.
        const bool shapeOk = setting == QLatin1String("whiteBalance")
                                 ? params.size() == 3 && params.at(1).isBool() && params.at(2).isDouble()
                                 : params.size() == 1;
        // The comparison with the candidates respects the JSON type: for the ISO value "100" is
        // accepted and the number 100 is refused. With the default lists, shutter speed "1/30"
        // passes and "1/60" is an illegal argument.
        if (!shapeOk || !v.isString() || !candidates.value(setting).contains(v))
            return errorObject(3, QStringLiteral("Illegal Argument"));
        values.insert(setting, v);
        unreported = true;
        return resultOf(0);
    }
    // Reached by a name that is in the API list but has no branch above, as can happen when a test
    // supplies its own list.
    return errorObject(12, QStringLiteral("No Such Method"));
}

// Builds the full event answer from the current state; it reports everything, not just what
// changed. The callers hold mutex, and they clear unreported and bulbShootingPending afterwards,
// since this method changes nothing.
QJsonArray SimSonyServer::eventResult() const
{
    // An override replaces the whole array, including the bulb entry.
    if (!eventOverride.isEmpty())
        return eventOverride;
    // Positions that are not filled stay null and are sent as null, so the entries behind them
    // keep their index.
    QVector<QJsonValue> entries(EventEntries, QJsonValue());
    const auto v = [this](const char* name) { return values.value(QLatin1String(name)); };
    const auto c = [this](const char* name) { return candidates.value(QLatin1String(name)); };
    entries[IxCameraStatus] = QJsonObject{{QStringLiteral("type"), QStringLiteral("cameraStatus")},
                                          {QStringLiteral("cameraStatus"), v("cameraStatus")}};
    entries[IxZoom] = QJsonObject{{QStringLiteral("type"), QStringLiteral("zoomInformation")},
                                  {QStringLiteral("zoomPosition"), zoomPosition}};
    entries[IxLiveviewStatus] = QJsonObject{{QStringLiteral("type"), QStringLiteral("liveviewStatus")},
                                            {QStringLiteral("liveviewStatus"), v("liveviewStatus")}};
    // Storage, like the battery and bulb entries below, is a list of objects and not a single
    // object, so a client has to look one level deeper.
    entries[IxStorage] = QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("storageInformation")},
                                                {QStringLiteral("storageID"), QStringLiteral("Memory Card 1")},
                                                {QStringLiteral("numberOfRecordableImages"), v("numberOfRecordableImages")},
                                                {QStringLiteral("recordableTime"), v("recordableTime")}}};
    entries[IxCameraFunction] = QJsonObject{{QStringLiteral("type"), QStringLiteral("cameraFunction")},
                                            {QStringLiteral("currentCameraFunction"), cameraFunction}};
    if (bulbShootingPending) {
        QJsonArray items;
        for (const QString& url : bulbUrls)
            items.append(QJsonObject{{QStringLiteral("postviewUrl"), url}});
        entries[IxBulbShooting] = QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("bulbShooting")},
                                                         {QStringLiteral("bulbShootingUrl"), items}}};
    }
    // Makes the shape shared by several settings. The arguments are the type, the key for the
    // current value, the key for the list and the name under which both are stored in values and
    // candidates.
    const auto candidateEntry = [&](const char* type, const char* current, const char* list, const char* name) {
        return QJsonObject{{QLatin1String("type"), QLatin1String(type)},
                           {QLatin1String(current), v(name)},
                           {QLatin1String(list), c(name)}};
    };
    entries[IxExposureMode] = candidateEntry("exposureMode", "currentExposureMode", "exposureModeCandidates", "exposureMode");
    entries[IxPostviewImageSize] = candidateEntry("postviewImageSize", "currentPostviewImageSize",
                                                  "postviewImageSizeCandidates", "postviewImageSize");
    entries[IxShootMode] = candidateEntry("shootMode", "currentShootMode", "shootModeCandidates", "shootMode");
    entries[IxExposureCompensation] =
        QJsonObject{{QStringLiteral("type"), QStringLiteral("exposureCompensation")},
                    {QStringLiteral("currentExposureCompensation"), v("exposureCompensation")},
                    {QStringLiteral("minExposureCompensation"), -9},
                    {QStringLiteral("maxExposureCompensation"), 9},
                    {QStringLiteral("stepIndexOfExposureCompensation"), 1}};
    entries[IxFNumber] = candidateEntry("fNumber", "currentFNumber", "fNumberCandidates", "fNumber");
    entries[IxFocusMode] = candidateEntry("focusMode", "currentFocusMode", "focusModeCandidates", "focusMode");
    entries[IxIsoSpeedRate] = candidateEntry("isoSpeedRate", "currentIsoSpeedRate", "isoSpeedRateCandidates", "isoSpeedRate");
    entries[IxShutterSpeed] = candidateEntry("shutterSpeed", "currentShutterSpeed", "shutterSpeedCandidates", "shutterSpeed");
    // Carries no candidates. A client that wants the list of modes asks with
    // getAvailableWhiteBalance.
    entries[IxWhiteBalance] = QJsonObject{{QStringLiteral("type"), QStringLiteral("whiteBalance")},
                                          {QStringLiteral("checkAvailability"), false},
                                          {QStringLiteral("currentWhiteBalanceMode"), v("whiteBalance")},
                                          {QStringLiteral("currentColorTemperature"), -1}};
    entries[IxStillQuality] = QJsonObject{{QStringLiteral("type"), QStringLiteral("stillQuality")},
                                          {QStringLiteral("stillQuality"), v("stillQuality")},
                                          {QStringLiteral("candidate"), c("stillQuality")}};
    // The level is a fraction of two numbers, here 3 of 4, so 75 percent.
    entries[IxBatteryInfo] = QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("batteryInfo")},
                                                    {QStringLiteral("batteryID"), QStringLiteral("1")},
                                                    {QStringLiteral("levelNumer"), 3},
                                                    {QStringLiteral("levelDenom"), 4}}};
    QJsonArray result;
    for (const QJsonValue& entry : entries)
        result.append(entry);
    return result;
}

void SimSonyServer::answer(QTcpSocket* socket, const QJsonObject& object)
{
    m_http->respond(socket, 200, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Sends the damaged answer in place of the real one. call() has not run for this request, so the
// camera's state is unchanged. Of these answers, the error code alone returns the client's id.
void SimSonyServer::answerFault(QTcpSocket* socket, SimSony::Fault fault, const QJsonValue& id)
{
    switch (fault) {
    case SimSony::Fault::None:
        return;
    case SimSony::Fault::BadJson:
        // The text breaks off inside the array, but the Content-Type and status are those of a
        // good answer, so the client notices just when it parses the body.
        m_http->respond(socket, 200, "application/json", "{\"result\": [0, ");
        return;
    case SimSony::Fault::ArrayBody:
        m_http->respond(socket, 200, "application/json", "[{\"result\": [0]}]");
        return;
    case SimSony::Fault::EmptyBody:
        m_http->respond(socket, 200, "application/json", QByteArray());
        return;
    case SimSony::Fault::WrongTypes:
        m_http->respond(socket, 200, "application/json",
                        "{\"result\": \"not a list\", \"results\": {\"getEvent\": 3}, \"id\": \"x\"}");
        return;
    case SimSony::Fault::ErrorCode:
        answer(socket, QJsonObject{{QStringLiteral("error"), QJsonArray{40403, QStringLiteral("Already Exists")}},
                                   {QStringLiteral("id"), id}});
        return;
    case SimSony::Fault::NoAnswer:
        return; // the connection stays busy until the client gives up
    case SimSony::Fault::CloseMidBody:
        m_http->takeOver(socket);
        // The head promises 200 bytes and 13 follow. disconnectFromHost() sends what is still
        // queued before it closes, so the client receives the head and the beginning of the body
        // and then the end of the connection.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n"
                      "{\"result\": [[");
        socket->disconnectFromHost();
        return;
    case SimSony::Fault::HugeBody: {
        QByteArray body = "{\"result\": [\"";
        // Valid JSON of 5,242,896 bytes: 5,242,880 for the filler and 16 for the text around it. A
        // client can therefore object to the size but not to the syntax.
        body += QByteArray(5 * 1024 * 1024, 'x');
        body += "\"]}";
        m_http->respond(socket, 200, "application/json", body);
        return;
    }
    }
}

void SimSonyServer::wakeHeld()
{
    // Works on a copy, because releaseHeld removes entries from m_held while this loop runs.
    const QVector<Held> waiting = m_held;
    for (const Held& h : waiting)
        releaseHeld(h.key, false);
}

// Ends one held request: with a timeout error, with the current event answer, or without writing
// anything when drop is set. Taking the entry out of the list first ensures one answer per
// request. A socket without an entry is ignored, which is the normal case when a connection closes
// after its request was answered.
void SimSonyServer::releaseHeld(QTcpSocket* socket, bool timedOut, bool drop)
{
    for (int i = 0; i < m_held.size(); ++i) {
        if (m_held.at(i).key != socket)
            continue;
        const Held h = m_held.takeAt(i);
        // Deleted later and not at once, because this may be running inside the timer's own
        // timeout signal.
        h.timer->deleteLater();
        QJsonObject reply;
        {
            QMutexLocker lock(&mutex);
            --held;
            // On a timeout the flags below are left alone, since the client was told nothing about
            // the camera's state.
            reply = timedOut ? errorObject(40402, QStringLiteral("Timeout")) : resultObject(eventResult());
            if (!timedOut) {
                unreported = false;
                bulbShootingPending = false;
            }
        }
        reply.insert(QStringLiteral("id"), h.id);
        if (h.socket && !drop)
            answer(h.socket, reply);
        return;
    }
}

// ---------------------------------------------------------------------------
// Live view

void SimSonyServer::endStreams()
{
    // The list is emptied before the sockets are closed, so that pumpStreams, should a signal lead
    // to it meanwhile, adds no more packets to them.
    const QList<QPointer<QTcpSocket>> streams = m_streams;
    m_streams.clear();
    for (const QPointer<QTcpSocket>& socket : streams) {
        if (socket)
            socket->disconnectFromHost();
    }
}

void SimSonyServer::startStream(QTcpSocket* socket)
{
    // No Content-Length is sent, as the length is unknown; the end of the connection marks the end
    // of the stream.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n");
    SimSony::StreamFault fault;
    {
        QMutexLocker lock(&mutex);
        fault = streamFault;
    }
    if (fault == SimSony::StreamFault::EarlyStartCode) {
        // The length is given explicitly, so the array holds exactly the four bytes of the start
        // code. It begins at offset 3, where no complete common header fits in front of it, and
        // 200 filler bytes follow before the good packets.
        QByteArray junk = "abc" + QByteArray("\x24\x35\x68\x79", 4);
        junk += QByteArray(200, '\x11');
        socket->write(junk);
    } else if (fault == SimSony::StreamFault::HugeSizeThenCut) {
        // Built directly and not through nextPacket(), so it uses up a sequence number but is not
        // counted as sent. The three size bytes then announce 16,777,215 bytes, while the picture
        // has 100,000.
        QByteArray packet = SimSony::streamPacket(m_sequence++, QByteArray(100000, '\x22'), 0);
        // The payload header now announces the largest size there is.
        packet[12] = char(0xFF);
        packet[13] = char(0xFF);
        packet[14] = char(0xFF);
        socket->write(packet);
        socket->disconnectFromHost();
        // The socket is not added to m_streams, so no good packet follows the damaged one.
        return;
    }
    m_streams.append(socket);
    int fps;
    {
        QMutexLocker lock(&mutex);
        fps = streamFps;
    }
    // Without a rate there is no timer, and the stream drives itself: whenever bytes leave, the
    // queue is filled up again. At a rate this does nothing, or packets would go out between the
    // ticks.
    connect(socket, &QTcpSocket::bytesWritten, this, [this, fps] {
        if (fps <= 0)
            pumpStreams();
    });
    // Whole milliseconds: 30 frames per second give 33 ms, and a rate above 1000 would give 0,
    // which is raised to 1. A timer that already runs for another stream keeps its interval.
    if (fps > 0 && !m_streamTimer->isActive())
        m_streamTimer->start(qMax(1, 1000 / fps));
    // Sends the first packet now instead of after the first tick.
    pumpStreams();
}

QByteArray SimSonyServer::nextPacket()
{
    int width;
    int height;
    QByteArray given;
    {
        QMutexLocker lock(&mutex);
        width = streamWidth;
        height = streamHeight;
        given = streamJpeg;
    }
    // Drawing and encoding a picture for each packet would limit the rate, so it is kept until the
    // size changes. This happens outside the lock, as do the other uses of the cached picture.
    if (m_jpeg.isEmpty() || m_jpegSize != QSize(width, height)) {
        m_jpeg = SimSony::testJpeg(width, height, 0);
        m_jpegSize = QSize(width, height);
    }
    // The number has 16 bits and goes from 65535 back to 0. It is shared by the open streams, so
    // with two clients each of them sees gaps.
    const quint16 sequence = m_sequence++;
    QByteArray packet = SimSony::streamPacket(sequence, given.isEmpty() ? m_jpeg : given, 4);
    QMutexLocker lock(&mutex);
    ++packetsSent;
    lastSequence = sequence;
    return packet;
}

// Feeds the open streams, called by the timer, by written bytes and once by startStream. The timer
// stops itself here when no connected stream is left, and the next startStream starts it again.
void SimSonyServer::pumpStreams()
{
    // At a rate, one packet per tick; as fast as possible, enough to keep the
    // connection's queue filled.
    int fps;
    SimSony::StreamFault fault;
    {
        QMutexLocker lock(&mutex);
        fps = streamFps;
        fault = streamFault;
    }
    bool any = false;
    for (const QPointer<QTcpSocket>& socket : qAsConst(m_streams)) {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            continue;
        any = true;
        // As fast as possible: enough packets to keep a short queue, so a
        // packet waits little in the camera before it leaves.
        do {
            QByteArray bytes = nextPacket();
            // The second packet has its own sequence number and is joined to the first in a single
            // write, so a client has to find the border between them itself.
            if (fault == SimSony::StreamFault::TwoPackets)
                bytes += nextPacket();
            socket->write(bytes);
        } while (fps <= 0 && socket->bytesToWrite() < 64 * 1024);
    }
    // Drops the entries whose socket has been destroyed. It waits until the loop is over, because
    // removing entries during it would invalidate the iteration.
    m_streams.removeAll(QPointer<QTcpSocket>());
    if (!any && m_streamTimer->isActive())
        m_streamTimer->stop();
}

} // namespace lqsim
