#include "benchcatalogue.h"
#include "cataloguediff.h"
#include "catalogueedits.h"
#include "cataloguelayout.h"
#include "commands.h"
#include "filehistory.h"
#include "inistore.h"
#include "versionkeeper.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace {

// The catalogue with item itemNo's quantity set to quantity.
QByteArray WithQuantity(const QByteArray& catalogue, int itemNo, int quantity) {
    const qsizetype section = catalogue.indexOf("[item" + QByteArray::number(itemNo) + "]\r\n");
    const qsizetype key = catalogue.indexOf("\r\nqnt=", section) + 6;
    const qsizetype end = catalogue.indexOf("\r\n", key);
    QByteArray changed = catalogue;
    return changed.replace(key, end - key, QByteArray::number(quantity));
}

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A save of one item, as the editor saves it, on two catalogues of the same size in the same
// loop: one keeping versions, one not. The saves alternate, so that both meet the same state
// of the machine, and the ratio of their times is the cost of keeping versions.
void SaveWithAndWithoutHistory(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    const CatalogueFile kept(items);
    const CatalogueFile plain(items);
    IniStore keptStore(kept.path, KeepVersions());
    IniStore plainStore(plain.path, nullptr);
    double keptSeconds = 0;
    double plainSeconds = 0;
    int quantity = 0;
    const auto save = [&](IniStore& store) {
        const auto start = std::chrono::steady_clock::now();
        SaveItem(store, 1, store.SectionDigest(ItemSection(1)), QStringLiteral("Меч"),
                 QString::number(++quantity), QStringLiteral("тег номер 1"));
        return Seconds(std::chrono::steady_clock::now() - start);
    };
    bool keptFirst = true;
    for (auto _ : state) {
        // Which goes first changes each time: a save may pay for the one before it.
        if (keptFirst) {
            keptSeconds += save(keptStore);
            plainSeconds += save(plainStore);
        } else {
            plainSeconds += save(plainStore);
            keptSeconds += save(keptStore);
        }
        keptFirst = !keptFirst;
    }
    const double saves = static_cast<double>(state.iterations());
    state.counters["with ms"] = keptSeconds / saves * 1e3;
    state.counters["without ms"] = plainSeconds / saves * 1e3;
    state.counters["with/without"] = keptSeconds / plainSeconds;
    state.counters["versions"] = static_cast<double>(FileHistory(kept.path).Versions().size());
}

// A catalogue with 200 versions, each one item's quantity away from the one before.
struct CatalogueWithVersions {
    CatalogueFile catalogue;
    explicit CatalogueWithVersions(int items, int versions) : catalogue(items) {
        const FileHistory history(catalogue.path);
        QDir().mkpath(history.Folder());
        const std::int64_t start = 1'797'000'000;
        for (int k = 1; k <= versions; ++k) {
            QFile file(history.Folder() + u'/' + FileHistory::VersionName(start + k * 60, k));
            if (file.open(QIODevice::WriteOnly))
                file.write(WithQuantity(catalogue.bytes, k, 1000 + k));
        }
    }
};

void RunCommand(benchmark::State& state, const QString& name, const QStringList& arguments) {
    const CatalogueWithVersions catalogue(static_cast<int>(state.range(0)),
                                          static_cast<int>(state.range(1)));
    std::FILE* sink = std::fopen("/dev/null", "w");
    for (const Command& command : ToolCommands())
        if (command.name == name)
            for (auto _ : state) {
                Console console(sink, sink);
                benchmark::DoNotOptimize(
                    command.run(CommandLine(arguments + QStringList{catalogue.catalogue.path},
                                            command.options, command.leadingArguments),
                                console));
            }
    std::fclose(sink);
}

// Reading the whole file once: the unit the other figures are compared with.
void ParseOnce(benchmark::State& state) {
    const CatalogueFile catalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const IniStore store(catalogue.path);
        benchmark::DoNotOptimize(store.ReadInteger("global", "qnt", 0));
    }
}

// The peak of resident memory a comparison of two versions of a large catalogue takes above
// what the process held before it, in a child process of its own, as a multiple of the
// catalogue's size: both ways in the same run, two whole listings compared (as the tool did)
// and the items compared from the files' indexes one file at a time (as it does).
std::int64_t ResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
    return 0;
}

std::int64_t PeakInChild(const std::function<void()>& work) {
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const std::int64_t before = ResidentBytes();
        work();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const std::int64_t peak = std::int64_t{usage.ru_maxrss} * 1024 - before;
        ::_exit(::write(out[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
    }
    ::close(out[1]);
    std::int64_t peak = -1;
    if (::read(out[0], &peak, sizeof peak) != sizeof peak)
        peak = -1;
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return peak;
}

void DiffPeakMemoryInChild(benchmark::State& state) {
    const CatalogueFile older(static_cast<int>(state.range(0)));
    const QString newer = older.dir.filePath(QStringLiteral("newer.ini"));
    {
        QByteArray changed = older.bytes;
        for (const int itemNo : {7, 70'000, 700'000})
            if (itemNo <= state.range(0))
                changed = WithQuantity(changed, itemNo, 12345);
        QFile file(newer);
        if (!file.open(QIODevice::WriteOnly) || file.write(changed) != changed.size())
            state.SkipWithError("cannot write the second version");
    }
    std::int64_t listings = 0;
    std::int64_t indexes = 0;
    for (auto _ : state) {
        listings = PeakInChild([&] {
            const IniStore before(older.path);
            const IniStore after(newer);
            benchmark::DoNotOptimize(
                CompareCatalogues(ListCatalogue(before), ListCatalogue(after)).changed);
        });
        indexes = PeakInChild([&] {
            // As the tool compares: one file held at a time, the first read again for the items
            // that differ.
            CatalogueDigest was;
            {
                const IniStore before(older.path);
                was = DigestCatalogue(before);
            }
            ListedCatalogue now;
            DifferingItems differing;
            {
                const IniStore after(newer);
                differing = FindDifferingItems(was, DigestCatalogue(after));
                now = ListCatalogueItems(after, differing.after);
            }
            const IniStore before(older.path);
            ListedCatalogue then = ListCatalogueItems(before, differing.before);
            benchmark::DoNotOptimize(CompareCatalogues(then, now).changed);
        });
    }
    const auto size = static_cast<double>(older.bytes.size());
    state.counters["file MB"] = size / 1e6;
    state.counters["listings peak/file"] = static_cast<double>(listings) / size;
    state.counters["item by item peak/file"] = static_cast<double>(indexes) / size;
    state.counters["listings/item by item"] =
        static_cast<double>(listings) / static_cast<double>(std::max<std::int64_t>(indexes, 1));
}

void History(benchmark::State& state) {
    RunCommand(state, QStringLiteral("history"), {});
}
void DiffNewestAgainstNow(benchmark::State& state) {
    RunCommand(state, QStringLiteral("diff"), {});
}
void DiffTwoVersions(benchmark::State& state) {
    RunCommand(state, QStringLiteral("diff"), {QStringLiteral("1"), QStringLiteral("200")});
}

BENCHMARK(SaveWithAndWithoutHistory)->Arg(100'000)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(DiffPeakMemoryInChild)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseOnce)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(History)->Args({100'000, 200})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DiffNewestAgainstNow)->Args({100'000, 200})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(DiffTwoVersions)->Args({100'000, 200})->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
