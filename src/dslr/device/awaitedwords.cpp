/*
 * Turns a numeric request code or an API method name into a short phrase for a message about a
 * silent camera. Numeric codes go through up to three tables, the vendor's own before the shared
 * ones; method names go through one table and then two prefix tests. Whatever matches nothing gets
 * one general phrase, so a lookup never comes back empty. The tables are built on first use and
 * only read afterwards, and they keep pointers to string literals that become a new QString for
 * each caller.
 */
#include "awaitedwords.h"

#include <QHash>

namespace {

// Any other vendor id has no table of its own: its requests are looked up only among the standard
// and relay ones.
constexpr quint16 kNikon = 0x04B0;
constexpr quint16 kCanon = 0x04A9;

// Each phrase ends the sentence built by silence(), so it starts in lower case and carries no full
// stop. They are decoded with fromLatin1, so a character outside Latin-1 would come out garbled.
// Rewording one changes it in every table and accessor that uses it.
const char* const kAnswer = "an answer from the camera";
const char* const kFrame = "a live-view frame";
const char* const kEvents = "the camera's events";
const char* const kPicture = "a picture";
const char* const kPictureInfo = "a picture's description";
const char* const kThumbnail = "a thumbnail";
const char* const kProperty = "a property";
const char* const kPropertyChange = "a property change";
const char* const kCapture = "a picture to be taken";
const char* const kCardList = "the card's list";
const char* const kCards = "the camera's cards";
const char* const kReady = "the camera to be ready";
const char* const kFocus = "the focus";
const char* const kLiveViewStart = "live view to start";
const char* const kLiveViewEnd = "live view to end";
const char* const kMovie = "the movie recording";

// Operations every PTP camera has.
const QHash<quint16, const char*>& standardOperations()
{
    // 0x9803 stands apart from the 0x10xx codes but is matched for every vendor, since neither
    // vendor table has an entry for it.
    static const QHash<quint16, const char*> table{
        {0x1001, "the camera's description"},
        {0x1002, "the session to open"},
        {0x1003, "the session to close"},
        {0x1004, kCards},
        {0x1005, kCards},
        {0x1006, kCardList},
        {0x1007, kCardList},
        {0x1008, kPictureInfo},
        {0x1009, kPicture},
        {0x100A, kThumbnail},
        {0x100B, "a picture to be deleted"},
        {0x100E, kCapture},
        {0x1014, kProperty},
        {0x1015, kProperty},
        {0x1016, kPropertyChange},
        {0x101B, kPicture},
        {0x9803, kPictureInfo},
    };
    return table;
}

const QHash<quint16, const char*>& nikonOperations()
{
    // Several codes may share a phrase: 0x920A and 0x920B both read as the movie recording, so the
    // text alone does not tell which one was pending.
    static const QHash<quint16, const char*> table{
        {0x90C0, kCapture},
        {0x90C1, kFocus},
        {0x90C2, "the camera's remote mode"},
        {0x90C7, kEvents},
        {0x90CB, kCapture},
        {0x90C8, kReady},
        {0x90CA, "the camera's list of properties"},
        {0x9201, kLiveViewStart},
        {0x9202, kLiveViewEnd},
        {0x9203, kFrame},
        {0x9204, kFocus},
        {0x9205, kFocus},
        {0x9206, kFocus},
        {0x9207, kCapture},
        {0x9209, kCards},
        {0x920A, kMovie},
        {0x920B, kMovie},
        {0x920C, "the exposure to end"},
        {0x9400, kPicture},
        {0x9415, "the flash settings"},
        {0x9418, "the flash settings"},
        {0x941A, "the flash settings"},
        {0x941B, "the test flash"},
        {0x941C, kEvents},
        {0x941D, "the mirror to come down"},
        {0x9504, "the session to open"},
    };
    return table;
}

const QHash<quint16, const char*>& canonOperations()
{
    // A code left out here is no error: the search goes on to the standard table, which is why
    // 0x1009 needs no entry of its own.
    static const QHash<quint16, const char*> table{
        {0x902F, "the session to open"},
        {0x9107, kPicture},
        {0x9108, kPictureInfo},
        {0x910F, kCapture},
        {0x9110, kPropertyChange},
        {0x9114, "the camera's remote mode"},
        {0x9115, "the camera's event mode"},
        {0x9116, kEvents},
        {0x9117, kPicture},
        {0x9118, kPicture},
        {0x911A, kPropertyChange},
        {0x911B, "the camera's controls"},
        {0x911C, "the camera's controls"},
        {0x9125, kCapture},
        {0x9126, "the exposure to end"},
        {0x9127, kProperty},
        {0x9128, kCapture},
        {0x9129, kCapture},
        {0x912C, kPicture},
        {0x9133, kLiveViewStart},
        {0x9134, kLiveViewEnd},
        {0x9153, kFrame},
        {0x9154, kFocus},
        {0x9155, kFocus},
        {0x9158, "the live-view zoom"},
        {0x9159, kFocus},
        {0x9160, kFocus},
    };
    return table;
}

// The relay's own requests, which stand where an operation does.
const QHash<quint16, const char*>& relayRequests()
{
    // Keys 1 to 3 lie far below the PTP codes in the other tables, which start at 0x1001, so one
    // lookup can serve both without a clash.
    static const QHash<quint16, const char*> table{
        {1, "the shared camera to open"},
        {2, "the list of shared cameras"},
        {3, "the shared camera to close"},
    };
    return table;
}

} // namespace

namespace AwaitedWords {

// For vendor 0x04B0, code 0x9203 is found in the first table and gives "a live-view frame"; for
// 0x04A9 the same code misses all three tables and gives "an answer from the camera".
QString ofPtpOperation(quint16 vendorId, quint16 code)
{
    // Searched in this order, so a vendor's entry would win over a standard one with the same
    // code. The pointers stay valid because the tables are function-local statics.
    const QHash<quint16, const char*>* tables[] = {
        vendorId == kNikon ? &nikonOperations() : vendorId == kCanon ? &canonOperations() : nullptr,
        &standardOperations(),
        &relayRequests(),
    };
    for (const auto* table : tables) {
        // The vendor slot is null for a vendor without a table.
        if (!table)
            continue;
        const auto it = table->constFind(code);
        if (it != table->constEnd())
            return QString::fromLatin1(it.value());
    }
    return QString::fromLatin1(kAnswer);
}

// Matching is case-sensitive and goes from the exact name to the prefix: "getEvent" gives the
// camera's events, while a getter not listed, such as "getFoo", gives "a property".
QString ofRpcMethod(const QString& method)
{
    // A few calls are the waits a photographer knows; the many getters and
    // setters of the camera's settings are properties.
    static const QHash<QString, const char*> table{
        {QStringLiteral("getEvent"), kEvents},
        {QStringLiteral("actTakePicture"), kCapture},
        {QStringLiteral("awaitTakePicture"), kCapture},
        {QStringLiteral("startBulbShooting"), kCapture},
        {QStringLiteral("stopBulbShooting"), "the exposure to end"},
        {QStringLiteral("startLiveview"), kLiveViewStart},
        {QStringLiteral("stopLiveview"), kLiveViewEnd},
        {QStringLiteral("startMovieRec"), kMovie},
        {QStringLiteral("stopMovieRec"), kMovie},
        {QStringLiteral("getContentList"), kCardList},
        {QStringLiteral("getContentCount"), kCardList},
        {QStringLiteral("getSourceList"), kCards},
        {QStringLiteral("getVersions"), "the camera's description"},
        {QStringLiteral("getMethodTypes"), "the camera's description"},
        {QStringLiteral("getAvailableApiList"), "the camera's description"},
        {QStringLiteral("getinfo"), "the camera's description"},
        {QStringLiteral("startRecMode"), "the camera's remote mode"},
        {QStringLiteral("stopRecMode"), "the camera's remote mode"},
        {QStringLiteral("actZoom"), "the zoom"},
        {QStringLiteral("setTouchAFPosition"), kFocus},
        {QStringLiteral("cancelTouchAFPosition"), kFocus},
        {QStringLiteral("startstream"), kLiveViewStart},
        {QStringLiteral("stopstream"), kLiveViewEnd},
        {QStringLiteral("getstate"), kEvents},
    };
    // The exact names must be tried before the prefixes: otherwise "setTouchAFPosition" would read
    // as a property change instead of the focus, and "getContentList" as a property instead of the
    // card's list.
    const auto it = table.constFind(method);
    if (it != table.constEnd())
        return QString::fromLatin1(it.value());
    // Only the first three letters count, so any unlisted name that begins with them is taken for
    // a setter.
    if (method.startsWith(QLatin1String("set")))
        return QString::fromLatin1(kPropertyChange);
    if (method.startsWith(QLatin1String("get")))
        return QString::fromLatin1(kProperty);
    // Reached by an empty name too, and by unlisted calls with neither prefix.
    return QString::fromLatin1(kAnswer);
}

// This and the next three accessors return the same constants the tables use, so a wait named
// directly reads like one that was looked up.
QString answer()
{
    return QString::fromLatin1(kAnswer);
}

QString liveViewFrame()
{
    return QString::fromLatin1(kFrame);
}

QString events()
{
    return QString::fromLatin1(kEvents);
}

QString picture()
{
    return QString::fromLatin1(kPicture);
}

QString silence(const QString& peer, qint64 ms, const QString& awaited)
{
    // Dividing as double keeps fractions of a second: 2500 ms reads "2.5 s" and 10000 ms "10 s",
    // where an integer division would turn 2500 into 2.
    return QStringLiteral("%1 sent nothing for %2 s while the program waited for %3")
        .arg(peer)
        .arg(double(ms) / 1000.0)
        .arg(awaited);
}

} // namespace AwaitedWords
