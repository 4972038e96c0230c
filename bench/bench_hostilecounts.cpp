// Blocks from a Nikon camera whose count promises far more than it sent
// (0xFFFFFFFF events, flash properties or flashes, with one whole record
// behind it), against the same bytes claiming two: both are short by the
// same bytes and end the same way, so only the size of the promise
// differs. A parser whose work followed the count instead of the bytes
// would take millions of times the anchor's time. The tests check what such a block yields; this
// shows what it costs. Each side runs in a process of its own (this program
// started again with --side), alternating which goes first in each round;
// prints the median of each and ours/anchor (below 1 = faster). The
// warning each short block logs is silenced on both sides: it is not the
// parse.
//
//   bench_hostilecounts [rounds (default 9)]

#include "device/dslrbuffer.h"
#include "ptp/nikon/nikoneventparser.h"
#include "ptp/nikon/nikonflash.h"
#include "ptp/nikon/nikonflashtable.h"

#include "lqbenchratio.h"
#include "ptpbytes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace ptpbytes;

namespace {

constexpr int kParses = 20000;

// A DevicePropDesc dataset without form, as the flash blocks hold them.
QByteArray plainProperty(quint16 code, quint16 type, const QByteArray& value)
{
    return u16(code) + u16(type) + u8(0) + value + value + u8(0);
}

QByteArray flashName() { return plainProperty(0x1001, 0xFFFF, str(QStringLiteral("SB-700"))); }

struct Case
{
    const char* name;
    std::function<QByteArray(quint32 count)> bytes;
    // Parses the bytes once; false when it yielded something else than the
    // one whole record.
    std::function<bool(const QByteArray&)> parse;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all{
        {"event poll",
         [](quint32 count) { return data(u32(count) + u16(0x400D) + u16(1) + u32(1), 0x941C); },
         [](const QByteArray& bytes) {
             DslrBuffer buffer(bytes);
             return NikonEventParser::parsePoll(0x941C, &buffer).size() == 1;
         }},
        {"flash properties",
         [](quint32 count) { return u32(count) + flashName(); },
         [](const QByteArray& bytes) {
             NikonFlash flash(nullptr, 1);
             DslrBuffer buffer(bytes);
             flash.parse(&buffer);
             return flash.propertyCodes().size() == 1;
         }},
        {"flash list",
         [](quint32 count) { return data(u32(count) + u32(1) + u32(1) + flashName(), 0x9415); },
         [](const QByteArray& bytes) {
             bool one = false;
             {
                 NikonFlashTable table(nullptr);
                 DslrBuffer buffer(bytes);
                 table.readFlashList(&buffer);
                 one = table.flashCount() == 1;
             }
             // The table hands the flashes it lets go to the event loop.
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
             return one;
         }},
    };
    return all;
}

// The child: parses every case kParses times with the side's count and
// prints nanoseconds per parse, one line per case.
int runSide(bool ours)
{
    QLoggingCategory::setFilterRules(QStringLiteral("lq.*=false"));
    for (const Case& c : cases()) {
        const QByteArray bytes = c.bytes(ours ? 0xFFFFFFFFu : 2u);
        if (!c.parse(bytes)) {
            std::fprintf(stderr, "%s: the block did not yield its one record\n", c.name);
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kParses; ++i)
            c.parse(bytes);
        std::printf("%.1f\n", double(timer.nsecsElapsed()) / kParses);
    }
    return 0;
}

// One side in a fresh process: its nanoseconds per parse, by case; empty on
// failure.
std::vector<double> measure(const QString& program, bool ours)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QStringLiteral("--side"), ours ? QStringLiteral("ours") : QStringLiteral("anchor")});
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    std::vector<double> out;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        bool ok = false;
        const double ns = line.trimmed().toDouble(&ok);
        if (ok)
            out.push_back(ns);
    }
    return out.size() == cases().size() ? out : std::vector<double>{};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--side") == 0)
        return runSide(std::strcmp(argv[2], "ours") == 0);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 9;
    const QString program = QCoreApplication::applicationFilePath();
    const size_t n = cases().size();
    std::vector<std::vector<double>> ours(n), anchor(n);
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> a, b;
        if (round % 2 == 0) {
            a = measure(program, true);
            b = measure(program, false);
        } else {
            b = measure(program, false);
            a = measure(program, true);
        }
        if (a.empty() || b.empty()) {
            std::fprintf(stderr, "a side failed in round %d\n", round + 1);
            return 1;
        }
        for (size_t i = 0; i < n; ++i) {
            ours[i].push_back(a[i]);
            anchor[i].push_back(b[i]);
        }
    }
    std::printf("Nikon blocks claiming 0xFFFFFFFF records with one whole record, vs the same block claiming two "
                "(%s; %d rounds, %d parses each)\n",
                lqbench::kDirection, rounds, kParses);
    for (size_t i = 0; i < n; ++i) {
        const double a = lqbench::median(ours[i]);
        const double b = lqbench::median(anchor[i]);
        std::printf("%-18s ours %9.1f ns  anchor %9.1f ns  ratio %.2fx (goal <= 1.2x)\n", cases()[i].name, a, b,
                    lqbench::ratio(a, b));
    }
    return 0;
}
