// Moving megabytes through the wire buffer the way downloads and live view do:
// 4 KB chunks appended at the back and consumed from the front. The baseline
// is a plain QByteArray that removes consumed bytes with remove(0, n), which
// moves the whole tail on every removal.

#include "core/heaptuning.h"
#include "device/dslrbuffer.h"
#include "lqbenchratio.h"

#include <QByteArray>
#include <QtEndian>

namespace {

constexpr int kChunk = 4096;

// Fill to `total` bytes, then consume chunk by chunk from the front.
void BM_DslrBuffer_FillThenDrain(benchmark::State& state)
{
    const int total = int(state.range(0));
    const QByteArray chunk(kChunk, '\x5a');
    for (auto _ : state) {
        DslrBuffer buffer;
        for (int filled = 0; filled < total; filled += kChunk)
            buffer.append(chunk);
        quint64 sum = 0;
        while (buffer.size() >= kChunk) {
            buffer.setPosition(0);
            sum += buffer.readUInt32();
            buffer.removeFront(kChunk);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * total);
    state.SetComplexityN(total);
}

void BM_QByteArray_FillThenDrain(benchmark::State& state)
{
    const int total = int(state.range(0));
    const QByteArray chunk(kChunk, '\x5a');
    for (auto _ : state) {
        QByteArray bytes;
        for (int filled = 0; filled < total; filled += kChunk)
            bytes.append(chunk);
        quint64 sum = 0;
        while (bytes.size() >= kChunk) {
            sum += qFromLittleEndian<quint32>(bytes.constData());
            bytes.remove(0, kChunk);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * total);
    state.SetComplexityN(total);
}

// A parser that lags behind the socket: every 4 KB received, 2 KB are consumed,
// so the buffer holds half of everything received at the end.
void BM_DslrBuffer_Interleaved(benchmark::State& state)
{
    const int total = int(state.range(0));
    const QByteArray chunk(kChunk, '\x5a');
    for (auto _ : state) {
        DslrBuffer buffer;
        quint64 sum = 0;
        for (int filled = 0; filled < total; filled += kChunk) {
            buffer.append(chunk);
            buffer.setPosition(0);
            sum += buffer.readUInt32();
            buffer.removeFront(kChunk / 2);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * total);
    state.SetComplexityN(total);
}

void BM_QByteArray_Interleaved(benchmark::State& state)
{
    const int total = int(state.range(0));
    const QByteArray chunk(kChunk, '\x5a');
    for (auto _ : state) {
        QByteArray bytes;
        quint64 sum = 0;
        for (int filled = 0; filled < total; filled += kChunk) {
            bytes.append(chunk);
            sum += qFromLittleEndian<quint32>(bytes.constData());
            bytes.remove(0, kChunk / 2);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * total);
    state.SetComplexityN(total);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->RangeMultiplier(4)->Range(256 << 10, 16 << 20)->Complexity()->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_DslrBuffer_FillThenDrain)->Apply(sizes);
BENCHMARK(BM_QByteArray_FillThenDrain)->Apply(sizes);
BENCHMARK(BM_DslrBuffer_Interleaved)->Apply(sizes);
BENCHMARK(BM_QByteArray_Interleaved)->Apply(sizes);

int main(int argc, char** argv)
{
    // Keep freed megabytes in the heap instead of returning them to the
    // kernel, as the program does: otherwise every iteration pays fresh page
    // faults for its buffer, which on a virtualised machine swamp the copying
    // we compare. Both sides get the same allocator.
    keepFrameBuffersInHeap();
    benchmark::Initialize(&argc, argv);
    LqRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"262144", "1048576", "16777216"}) {
        const std::string s(size);
        reporter.printRatio(("fill then drain, " + s + " bytes").c_str(),
                            "BM_DslrBuffer_FillThenDrain/" + s, "BM_QByteArray_FillThenDrain/" + s);
        reporter.printRatio(("interleaved, " + s + " bytes").c_str(),
                            "BM_DslrBuffer_Interleaved/" + s, "BM_QByteArray_Interleaved/" + s);
    }
    benchmark::Shutdown();
    return 0;
}
