// What the look at the save folder's disk costs before each picture is
// written: FolderDiskRecord::isThere on a remembered folder, with the
// kernel's lasting mount ids where it has them and with the mount table's
// place alone (as on a kernel without them), beside a plain stat() of the
// same folder (the anchor: the least any look at the folder costs), and
// beside the save of a 70 kB picture into it without the flush to the disk
// (the cheapest save there is), to show the look's share of a save. And
// what a change of disk adds once (a folder made again, a card put in):
// one read of the mount table. Run with the folder to use as the argument
// (default: a temporary folder).

#include "core/folderdisk.h"
#include "core/folderdiskrecord.h"
#include "core/mounttable.h"
#include "device/downloadfile.h"
#include "lqbenchratio.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/stat.h>

namespace {

QString g_folder;

void isThere(benchmark::State& state, FolderDisk::MountIdentity identity)
{
    FolderDiskRecord record(identity);
    record.remember(g_folder);
    for (auto _ : state)
        benchmark::DoNotOptimize(record.isThere(g_folder));
}

void BM_FolderDiskRecord_IsThere(benchmark::State& state)
{
    isThere(state, FolderDisk::MountIdentity::LastingIdWhereKnown);
}

void BM_FolderDiskRecord_IsThere_TablePlace(benchmark::State& state)
{
    isThere(state, FolderDisk::MountIdentity::TablePlace);
}

void BM_MountTable_Read(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(MountTable::read().find(1));
}

void BM_Stat_Anchor(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(g_folder);
    for (auto _ : state) {
        struct stat st;
        benchmark::DoNotOptimize(::stat(path.constData(), &st));
    }
}

void BM_Save70kB(benchmark::State& state)
{
    DownloadFile::setFlushToDisk(false);
    const QByteArray picture(70 * 1024, '\x5a');
    for (auto _ : state) {
        const QString path = DownloadFile::save(g_folder, QStringLiteral("DSC_0001.JPG"), picture);
        QFile::remove(path);
    }
}

} // namespace

BENCHMARK(BM_FolderDiskRecord_IsThere)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FolderDiskRecord_IsThere_TablePlace)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_MountTable_Read)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Stat_Anchor)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Save70kB)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QTemporaryDir scratch;
    g_folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : scratch.path();
    std::printf("save folder check, folder %s (%s)\n", qPrintable(g_folder), lqbench::kDirection);
    LqRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("the disk look against a plain stat", "BM_FolderDiskRecord_IsThere", "BM_Stat_Anchor");
    reporter.printRatio("the disk look against a 70 kB save (no flush)", "BM_FolderDiskRecord_IsThere",
                        "BM_Save70kB");
    reporter.printRatio("the disk look by table place against a plain stat", "BM_FolderDiskRecord_IsThere_TablePlace",
                        "BM_Stat_Anchor");
    reporter.printRatio("a read of the mount table against a 70 kB save (no flush)", "BM_MountTable_Read",
                        "BM_Save70kB");
    benchmark::Shutdown();
    return 0;
}
