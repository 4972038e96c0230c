// Cutting packets out of a 2 MB reception, as a camera flooding its PTP/IP
// event connection with 18-byte Event packets (or a relay server sending
// 16-byte replies back to back) makes the transports do. Three ways over the
// same bytes:
//   - the transports' cutting now: packets taken at a moving offset and the
//     buffer compacted once;
//   - one packet taken off the front at a time, the buffer's tail moved on
//     every packet: how the transports cut before (quadratic in the bytes
//     buffered; the reader still offers it for one packet at a time);
//   - the baseline: a bare walk over the length fields, the least any cutter
//     must do.
// Each prints packets per second; the ratio is against the bare walk.

#include "lqbenchratio.h"
#include "ptp/ptpippacketreader.h"
#include "ptp/ptprelayframe.h"

#include <QByteArray>
#include <QtEndian>

namespace {

constexpr int kReception = 2 * 1024 * 1024;

void appendU32(QByteArray& bytes, quint32 value)
{
    uchar raw[4];
    qToLittleEndian<quint32>(value, raw);
    bytes.append(reinterpret_cast<const char*>(raw), 4);
}

// A 2 MB reception of the one packet over and over.
QByteArray repeated(const QByteArray& one, int* count)
{
    QByteArray bytes;
    bytes.reserve(kReception);
    *count = 0;
    while (bytes.size() + one.size() <= kReception) {
        bytes.append(one);
        ++*count;
    }
    return bytes;
}

// Event packets: u32 18, u32 8, u16 event code, u32 transaction id, u32 one
// parameter.
QByteArray eventFlood(int* count)
{
    QByteArray one;
    appendU32(one, 18);
    appendU32(one, PtpIpPacketReader::Event);
    one.append('\x02').append('\x40');
    appendU32(one, 0xFFFFFFFF);
    appendU32(one, 7);
    return repeated(one, count);
}

// Failure replies of 16 bytes.
QByteArray relayFlood(int* count)
{
    return repeated(PtpRelayFrame::failureReply(1), count);
}

void finish(benchmark::State& state, int count, int cut)
{
    if (cut != count)
        state.SkipWithError("not every packet was cut");
    state.SetItemsProcessed(state.iterations() * count);
}

// Cuts the whole reception with `cutAll` (which returns the packets cut) in
// every iteration, on a fresh copy of the bytes.
template<typename Cut>
void cutReception(benchmark::State& state, const QByteArray& flood, int count, Cut cutAll)
{
    int cut = 0;
    for (auto _ : state) {
        QByteArray buffer = flood;
        buffer.detach();
        cut = cutAll(buffer);
        benchmark::DoNotOptimize(buffer.size());
    }
    finish(state, count, cut);
}

void BM_PtpIp_OffsetCut(benchmark::State& state)
{
    int count = 0;
    const QByteArray flood = eventFlood(&count);
    cutReception(state, flood, count, [](QByteArray& buffer) {
        PtpIpPacketReader reader;
        PtpIpPacketReader::Packet packet;
        int offset = 0;
        int cut = 0;
        while (reader.take(buffer, &offset, &packet) == PtpIpPacketReader::Complete)
            ++cut;
        buffer.remove(0, offset);
        return cut;
    });
}

void BM_PtpIp_FrontRemoval(benchmark::State& state)
{
    int count = 0;
    const QByteArray flood = eventFlood(&count);
    cutReception(state, flood, count, [](QByteArray& buffer) {
        PtpIpPacketReader reader;
        PtpIpPacketReader::Packet packet;
        int cut = 0;
        while (reader.take(buffer, &packet) == PtpIpPacketReader::Complete)
            ++cut;
        return cut;
    });
}

void BM_Relay_OffsetCut(benchmark::State& state)
{
    int count = 0;
    const QByteArray flood = relayFlood(&count);
    cutReception(state, flood, count, [](QByteArray& buffer) {
        QByteArray frame;
        int offset = 0;
        int cut = 0;
        while (PtpRelayFrame::takeFrame(buffer, &offset, &frame) == PtpRelayFrame::Complete)
            ++cut;
        buffer.remove(0, offset);
        return cut;
    });
}

void BM_Relay_FrontRemoval(benchmark::State& state)
{
    int count = 0;
    const QByteArray flood = relayFlood(&count);
    cutReception(state, flood, count, [](QByteArray& buffer) {
        QByteArray frame;
        int cut = 0;
        while (PtpRelayFrame::takeFrame(buffer, &frame) == PtpRelayFrame::Complete)
            ++cut;
        return cut;
    });
}

// The bare walk: read each length and step over it.
int lengthWalk(QByteArray& buffer)
{
    int offset = 0;
    int cut = 0;
    while (buffer.size() - offset >= 4) {
        const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + offset);
        if (length < 4 || length > quint32(buffer.size() - offset))
            break;
        offset += int(length);
        ++cut;
    }
    return cut;
}

void BM_PtpIp_LengthWalk(benchmark::State& state)
{
    int count = 0;
    const QByteArray flood = eventFlood(&count);
    cutReception(state, flood, count, lengthWalk);
}

void BM_Relay_LengthWalk(benchmark::State& state)
{
    int count = 0;
    const QByteArray flood = relayFlood(&count);
    cutReception(state, flood, count, lengthWalk);
}

} // namespace

BENCHMARK(BM_PtpIp_OffsetCut)->Unit(benchmark::kMillisecond);
// A few seconds per reception: one is enough to see it.
BENCHMARK(BM_PtpIp_FrontRemoval)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PtpIp_LengthWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relay_OffsetCut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relay_FrontRemoval)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Relay_LengthWalk)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    LqRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct
    {
        const char* label;
        const char* name;
        const char* walk;
    } rows[] = {
        {"PTP/IP events, offset cut (now)", "BM_PtpIp_OffsetCut", "BM_PtpIp_LengthWalk"},
        {"PTP/IP events, front removal (before)", "BM_PtpIp_FrontRemoval/iterations:1", "BM_PtpIp_LengthWalk"},
        {"relay frames, offset cut (now)", "BM_Relay_OffsetCut", "BM_Relay_LengthWalk"},
        {"relay frames, front removal (before)", "BM_Relay_FrontRemoval/iterations:1", "BM_Relay_LengthWalk"},
    };
    for (const auto& row : rows) {
        const double rate = reporter.counter(row.name, "items_per_second");
        std::printf("%s: %.3g packets per second cut from a 2 MB reception\n", row.label, rate);
        reporter.printRatio(row.label, row.name, row.walk);
    }
    benchmark::Shutdown();
    return 0;
}
