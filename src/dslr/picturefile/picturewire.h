#pragma once
// What the program and its picture reader (lq-picturereader, the process
// that parses picture files) say to each other: one request, one answer,
// each a single packet on a local packet socket. A result that fits the
// packet (a thumbnail, the EXIF panel's facts) comes in it; larger pixels
// travel in shared memory whose descriptor comes with the answer.
// Each side takes the other's packets as untrusted: every length and count
// is checked against the bytes there before it is used.

#include <QByteArray>
#include <QString>

namespace picturewire {

enum class Kind : quint8 {
    Thumbnail = 1, // the file's thumbnail, at most thumbnail size
    Viewer = 2,    // a JPEG or raw file as the viewer shows it
    Picture = 3,   // any picture file whole (ghost picture, ramping sample)
    Exif = 4,      // the facts the EXIF panel lists
    GpsTags = 5,   // the file's bytes with GPS tags written in
};

enum class Outcome : quint8 {
    Done = 0,
    Refused = 1,  // the file gives no result: `words` and `error` say why
    TooLarge = 2, // reading it took more memory than the reader may have
    // Not an answer: the reader has taken the request and works on it. A
    // reader that ends before it says so ended on no file of this request.
    Taken = 3,
};

struct Request
{
    // Told back with the answer: an answer is taken only for its request.
    quint32 id = 0;
    Kind kind = Kind::Thumbnail;
    QString path;
    // Thumbnail, Viewer: the file is a raw.
    bool raw = false;
    // Picture: a grey picture stays one channel.
    bool keepGrey = false;
    // GpsTags: the position and when it was tagged (UTC, ms since 1970).
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    bool hasAltitude = false;
    qint64 taggedAtMs = 0;
    // The reader's memory slots (bit n - 1 for slot n) the program still
    // holds a picture in: no answer may be put there.
    quint8 held = 0;
};

// Said by the program between requests when it let go of the last picture
// in a slot, so that an idle reader can give that memory back. Taken only
// when `asOf` is the last request answered: a slot an answer lent meanwhile
// is not in `held` yet.
struct Held
{
    quint32 asOf = 0;
    quint8 held = 0;
};

struct Answer
{
    // The id of the request this answers.
    quint32 id = 0;
    Outcome outcome = Outcome::Refused;
    // For the log, and in words for the person who looks at the picture.
    QString error;
    QString words;
    // Exif: the panel's facts as binary JSON. Any other kind: the result's
    // bytes (as below) when they fit the packet, with `sharedBytes` 0 and
    // no memory passed.
    QByteArray data;
    // The shared memory passed with the answer holds `sharedBytes`: a
    // picture of width x height x channels bytes (8-bit, rows packed), or
    // for GpsTags the tagged file (width = sharedBytes, height = channels
    // = 1).
    qint64 sharedBytes = 0;
    int width = 0;
    int height = 0;
    int channels = 0;
    // Viewer: the picture comes reduced by this (1, 2, 4 or 8) because the
    // reader's memory would not hold it whole.
    int reduction = 1;
    // 0: the shared memory is this answer's own. 1 to Slots: it is one of
    // the reader's slots, kept mapped on both sides and used again by later
    // answers once the program lets go of the picture; its descriptor comes
    // only with the first answer that uses it (or a slot made anew).
    int slot = 0;
};

// The most slots a reader keeps.
constexpr int Slots = 3;

// No packet is longer: paths, messages and the EXIF panel's facts fit with
// room to spare, and so does a thumbnail's pixels (160 x 120 x 3 bytes).
constexpr int MaxPacketBytes = 64 * 1024;

QByteArray encode(const Request& request);
QByteArray encode(const Answer& answer);
QByteArray encode(const Held& held);
// False when the packet is not one whole, well-formed message.
bool decode(const QByteArray& packet, Request* request);
bool decode(const QByteArray& packet, Answer* answer);
bool decode(const QByteArray& packet, Held* held);

// One packet on `socket`, with the descriptor `passed` when it is not -1.
// False when the peer is gone or the packet could not be sent whole; with
// `wait` false, also when the socket has no room for it now.
bool send(int socket, const QByteArray& packet, int passed = -1, bool wait = true);

// The packet encode() makes of `answer` with the `size` bytes at `data` as
// its data (answer.data is not sent), its pieces sent as they lie rather
// than copied into one packet first: a thumbnail's pixels go from the
// picture they were made in.
bool sendAnswer(int socket, const Answer& answer, const char* data, int size, int passed = -1);

enum class Received {
    Packet,
    Closed,   // the peer closed its end (or ended)
    TimedOut, // nothing came within the time given
    Failed,   // a packet too long, cut short, empty, or other than asked
};
// Waits up to `timeoutMs` (-1: without end) for one packet. A descriptor
// that comes with it lands in `passed` (-1 without one); the caller owns it.
Received receive(int socket, QByteArray* packet, int* passed, int timeoutMs);

// One end's receiving side for a talk of many packets: one system call a
// packet, into a buffer kept from one to the next, where receive() waits
// in poll(), looks at the packet's length and takes a buffer of its size:
// three calls and an allocation on either side of every request. Waiting
// is bounded by the socket's receive timeout, which it sets when the time
// asked or the socket differs from the last.
class Inbox
{
public:
    // As receive(). The packet is at data(), size() bytes, until the next
    // receive.
    Received receive(int socket, int* passed, int timeoutMs);
    const char* data() const { return m_buffer.constData(); }
    int size() const { return m_size; }
    // The packet as a byte array of its own.
    QByteArray packet() const { return QByteArray(data(), m_size); }
    // Forgets its socket and gives its buffer back: called when the socket
    // is closed, since the next one may come under the same number.
    void clear();

private:
    QByteArray m_buffer;
    int m_size = 0;
    int m_socket = -1;
    int m_timeoutMs = -1;
};

// The same checks as decode() of a byte array, of the `size` bytes at
// `data`.
bool decode(const char* data, int size, Request* request);
bool decode(const char* data, int size, Answer* answer);
bool decode(const char* data, int size, Held* held);
// As decode(), but the answer's data is not copied: it points into `data`,
// and so is good only as long as those bytes are (an Inbox's until its next
// receive or clear). Spares a thumbnail's pixels one copy on their way.
bool decodeInPlace(const char* data, int size, Answer* answer);

} // namespace picturewire
