#include "core/dslrinicheck.h"

#include <QStringList>
#include <QTextCodec>

namespace {

const QString kVariantPrefix = QStringLiteral("@Variant(");
const QString kDateTimePrefix = QStringLiteral("@DateTime(");

// ---------------------------------------------------------------------------
// Lines and values, split as the INI reader of QSettings splits them

bool isIniSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isIniSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

struct IniLine
{
    int start = 0;
    int end = 0;
    int equals = -1;  // the first '=' outside quotes, -1 when none
};

// The next logical line from `pos`. A line ends at a line break outside
// quotes or at a ';' that is not its first character; a backslash takes the
// next character with it (so an escaped line break continues the line); a
// line that starts with ';' is a comment and is passed over.
bool nextLine(const QByteArray& data, int& pos, IniLine* line)
{
    const int size = data.size();
    int start = pos;
    while (start < size && isIniSpace(data.at(start)))
        ++start;
    int equals = -1;
    bool inQuotes = false;
    int i = start;
    while (i < size) {
        const char ch = data.at(i);
        ++i;
        if (!isIniSpecial(ch))
            continue;
        if (ch == '=') {
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (i == start + 1) {  // ';' first: a comment line
            while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                ++i;
            while (i < size && isIniSpace(data.at(i)))
                ++i;
            start = i;
        } else if (!inQuotes) {  // ';' later ends the line
            --i;
            break;
        }
    }
    pos = i;
    line->start = start;
    line->end = i;
    line->equals = equals;
    return i > start;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char simpleEscape(char c)
{
    switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case '"': return '"';
    case '?': return '?';
    case '\'': return '\'';
    case '\\': return '\\';
    default: return 0;
    }
}

// Takes spaces and tabs off the end, but not below `limit` (characters
// that came from escapes stay).
void chopTrailingSpaces(QString& text, int limit)
{
    int n = text.size();
    while (n > limit && (text.at(n - 1) == QLatin1Char(' ') || text.at(n - 1) == QLatin1Char('\t')))
        --n;
    text.truncate(n);
}

// The text of a value, or of each entry when it is a comma-separated list:
// quotes group, C-like escapes (\x and octal of any length, keeping the low
// 16 bits), spaces around entries dropped unless quoted or escaped.
QStringList valueTexts(const QByteArray& data, int from, int to, QTextCodec* codec)
{
    QStringList entries;
    QString current;
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    bool chopAtEnd = true;  // a value cut off inside an escape keeps its spaces
    int i = from;
    auto skipSpaces = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
            ++i;
    };
    skipSpaces();
    int chopLimit = 0;
    while (i < to) {
        const char ch = data.at(i);
        if (ch == '\\') {
            ++i;
            if (i >= to) {
                chopAtEnd = false;
                break;
            }
            const char escaped = data.at(i++);
            if (const char plain = simpleEscape(escaped)) {
                current += QLatin1Char(plain);
            } else if ((escaped == 'x' && i < to && hexDigit(data.at(i)) >= 0)
                       || (escaped >= '0' && escaped <= '7')) {
                const bool hex = escaped == 'x';
                uint code = hex ? 0 : uint(escaped - '0');
                while (i < to) {
                    const int digit = hex ? hexDigit(data.at(i))
                                          : (data.at(i) >= '0' && data.at(i) <= '7' ? data.at(i) - '0' : -1);
                    if (digit < 0)
                        break;
                    code = (code << (hex ? 4 : 3)) + uint(digit);
                    ++i;
                }
                current += QChar(ushort(code & 0xFFFF));
                if (i >= to) {
                    chopAtEnd = false;
                    break;
                }
            } else if (escaped == 'x' && i >= to) {
                chopAtEnd = false;
                break;
            } else if (escaped == '\n' || escaped == '\r') {
                if (i < to) {
                    const char next = data.at(i);
                    if ((next == '\n' || next == '\r') && next != escaped)
                        ++i;
                }
            }
            // Any other escaped character is dropped.
            chopLimit = current.size();
        } else if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = current.size();
            }
        } else if (ch == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingSpaces(current, chopLimit);
            isList = true;
            entries.append(current);
            current.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
        } else {
            int j = i + 1;
            while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',')
                ++j;
            if (codec)
                current += codec->toUnicode(data.constData() + i, j - i);
            else
                current += QString::fromLatin1(data.constData() + i, j - i);
            i = j;
        }
    }
    if (chopAtEnd && !quoted)
        chopTrailingSpaces(current, chopLimit);
    if (!isList)
        return QStringList{current};
    entries.append(current);
    return entries;
}

// ---------------------------------------------------------------------------
// A serialised value, walked against its bytes

class VariantWalk
{
public:
    VariantWalk(const QByteArray& bytes, bool qt4Stream, QString* reason)
        : m_data(reinterpret_cast<const uchar*>(bytes.constData()))
        , m_left(bytes.size())
        , m_qt4Stream(qt4Stream)
        , m_reason(reason)
    {
    }

    bool variant(int depth)
    {
        if (depth > DslrIniCheck::maxDepth)
            return fail(QStringLiteral("nests values more than %1 levels deep").arg(DslrIniCheck::maxDepth));
        quint32 type = 0;
        if (!number(&type))
            return false;
        quint32 id = type;
        if (m_qt4Stream) {
            // The older stream numbers the types above 127 differently;
            // 127 itself is a named type, which is never accepted.
            if (type == 127)
                return fail(QStringLiteral("holds a value of a named type"));
            if (type >= 128)
                id = type - 97;
        } else if (!skip(1)) {  // the null flag
            return false;
        }
        switch (id) {
        case 0:  // no value; the older stream still carries an empty string
            return m_qt4Stream ? string() : true;
        case 1:   // bool
        case 34:  // char
        case 37:  // unsigned char
        case 40:  // signed char
            return skip(1);
        case 7:   // QChar
        case 33:  // short
        case 36:  // unsigned short
            return skip(2);
        case 2:   // int
        case 3:   // unsigned int
            return skip(4);
        case 4:   // long long
        case 5:   // unsigned long long
        case 6:   // double
        case 32:  // long, streamed as long long
        case 35:  // unsigned long, likewise
            return skip(8);
        case 38:  // float: single precision in the older stream only
            return skip(m_qt4Stream ? 4 : 8);
        case 10:
            return string();
        case 12:
            return byteArray();
        case 9:   // list of values
        case 11:  // list of strings
        {
            quint32 n = 0;
            if (!count(&n, 4))
                return false;
            for (quint32 k = 0; k < n; ++k) {
                if (!(id == 9 ? variant(depth + 1) : string()))
                    return false;
            }
            return true;
        }
        case 8:   // map
        case 28:  // hash
        {
            quint32 n = 0;
            if (!count(&n, 8))
                return false;
            for (quint32 k = 0; k < n; ++k) {
                if (!string() || !variant(depth + 1))
                    return false;
            }
            return true;
        }
        default:
            return fail(QStringLiteral("holds a value of type %1, which the program never writes").arg(type));
        }
    }

private:
    bool fail(const QString& why)
    {
        if (m_reason && m_reason->isEmpty())
            *m_reason = why;
        return false;
    }

    bool skip(qint64 n)
    {
        if (n > m_left)
            return fail(QStringLiteral("ends before its value is complete"));
        m_data += n;
        m_left -= n;
        return true;
    }

    bool number(quint32* value)
    {
        if (m_left < 4)
            return fail(QStringLiteral("ends before its value is complete"));
        *value = quint32(m_data[0]) << 24 | quint32(m_data[1]) << 16 | quint32(m_data[2]) << 8 | m_data[3];
        return skip(4);
    }

    // An entry count, checked against the bytes left before anything walks
    // it: each entry takes at least `minimumEntryBytes`.
    bool count(quint32* n, int minimumEntryBytes)
    {
        if (!number(n))
            return false;
        if (qint64(*n) * minimumEntryBytes > m_left)
            return fail(QStringLiteral("announces %1 entries in %2 bytes").arg(*n).arg(m_left));
        return true;
    }

    bool string()
    {
        quint32 length = 0;
        if (!number(&length))
            return false;
        if (length == 0xFFFFFFFF)  // a null string
            return true;
        if (length & 1)
            return fail(QStringLiteral("holds a string of an odd number of bytes"));
        return skip(length);
    }

    bool byteArray()
    {
        quint32 length = 0;
        if (!number(&length))
            return false;
        return length == 0xFFFFFFFF || skip(length);
    }

    const uchar* m_data;
    qint64 m_left;
    bool m_qt4Stream;
    QString* m_reason;
};

} // namespace

bool DslrIniCheck::variantReadable(const QByteArray& bytes, bool dateTimeForm, QString* reason)
{
    if (reason)
        reason->clear();
    // Bytes after the value are not read.
    return VariantWalk(bytes, !dateTimeForm, reason).variant(0);
}

bool DslrIniCheck::readableWhole(const QByteArray& ini, QString* reason)
{
    int pos = 0;
    QTextCodec* codec = nullptr;
    if (ini.startsWith("\xEF\xBB\xBF")) {
        // With a byte-order mark QSettings decodes the text as UTF-8.
        codec = QTextCodec::codecForName("UTF-8");
        pos = 3;
    }
    QByteArray group;
    IniLine line;
    while (nextLine(ini, pos, &line)) {
        if (ini.at(line.start) == '[') {
            group = ini.mid(line.start, line.end - line.start).trimmed();
            continue;
        }
        if (line.equals < 0)
            continue;
        // Every entry is looked at, also of a list QSettings would leave as
        // text, and whether or not it ends in ')': looking at too much is
        // harmless, missing one is not.
        const QStringList texts = valueTexts(ini, line.equals + 1, line.end, codec);
        for (const QString& text : texts) {
            const bool dateTimeForm = text.startsWith(kDateTimePrefix);
            if (!dateTimeForm && !text.startsWith(kVariantPrefix))
                continue;
            // QSettings hands the decoder the closing parenthesis too; it is
            // not part of the value, and a value that needs it is not whole.
            const int offset = dateTimeForm ? kDateTimePrefix.size() : kVariantPrefix.size();
            QStringRef body = text.midRef(offset);
            if (body.endsWith(QLatin1Char(')')))
                body.chop(1);
            QString why;
            if (!variantReadable(body.toLatin1(), dateTimeForm, &why)) {
                if (reason) {
                    const QByteArray key = ini.mid(line.start, line.equals - line.start).trimmed();
                    *reason = QStringLiteral("the value of %1 %2 %3")
                                  .arg(QString::fromLatin1(group), QString::fromLatin1(key), why);
                }
                return false;
            }
        }
    }
    return true;
}
