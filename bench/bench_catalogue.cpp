#include "benchcatalogue.h"
#include "catalogueedits.h"
#include "cataloguelisting.h"
#if __has_include("fileaccess.h")
#include "fileaccess.h"
#define LOVARD_BENCH_FILEACCESS 1
#endif
#if __has_include("catalogueindex.h")
#include "catalogueindex.h"
#define LOVARD_BENCH_INDEX 1
#endif

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

namespace {

// The catalogues are made once per size: a million items take seconds to make.
const CatalogueFile& Catalogue(int items) {
    static std::map<int, std::unique_ptr<CatalogueFile>> made;
    std::unique_ptr<CatalogueFile>& file = made[items];
    if (!file)
        file = std::make_unique<CatalogueFile>(items);
    return *file;
}

// The floor of any reading: the file mapped and its lines counted, in one pass.
void MappedPass(benchmark::State& state) {
    const CatalogueFile& catalogue = Catalogue(static_cast<int>(state.range(0)));
    const QByteArray path = catalogue.path.toLocal8Bit();
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_RDONLY);
        struct stat status {};
        ::fstat(fd, &status);
        const auto size = static_cast<size_t>(status.st_size);
        void* const mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        const char* at = static_cast<const char*>(mapped);
        const char* const end = at + size;
        size_t lines = 0;
        while ((at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))) !=
               nullptr) {
            ++lines;
            ++at;
        }
        benchmark::DoNotOptimize(lines);
        ::munmap(mapped, size);
        ::close(fd);
    }
}

#ifdef LOVARD_BENCH_FILEACCESS
// The floor of a save: the whole file written and synced, through the store's replacement.
void WriteAndSyncOnly(benchmark::State& state) {
    const CatalogueFile& catalogue = Catalogue(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ReplaceFile(catalogue.path, catalogue.bytes));
}
#endif

// Reading the whole file once: the unit the other figures are compared with.
void ParseOnce(benchmark::State& state) {
    const CatalogueFile& catalogue = Catalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const IniStore store(catalogue.path);
        benchmark::DoNotOptimize(store.ReadInteger("global", "qnt", 0));
    }
}

void ListAllItems(benchmark::State& state) {
    const CatalogueFile& catalogue = Catalogue(static_cast<int>(state.range(0)));
    const IniStore store(catalogue.path);
    // Read once before: the figure is that of a listing, not of the first read.
    benchmark::DoNotOptimize(ListItems(store, 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ListItems(store, 0));
}

void ListItemsWithTag(benchmark::State& state) {
    const CatalogueFile& catalogue = Catalogue(static_cast<int>(state.range(0)));
    const IniStore store(catalogue.path);
    benchmark::DoNotOptimize(ListItems(store, 5));
    for (auto _ : state)
        benchmark::DoNotOptimize(ListItems(store, 5));
}

void SaveThenListAll(benchmark::State& state) {
    const CatalogueFile& catalogue = Catalogue(static_cast<int>(state.range(0)));
    IniStore store(catalogue.path);
    benchmark::DoNotOptimize(ListItems(store, 0));
    for (auto _ : state) {
        SaveItem(store, 1, store.SectionDigest(ItemSection(1)), QStringLiteral("Меч"),
                 QStringLiteral("2"), QStringLiteral("тег номер 1, новое"));
        benchmark::DoNotOptimize(ListItems(store, 0));
    }
}

// Shapes a hostile or broken catalogue may take, each about `mebibytes` large.
QByteArray Repeated(const QByteArray& head, const QByteArray& unit, qsizetype size) {
    QByteArray bytes = head;
    bytes.reserve(size + unit.size());
    while (bytes.size() < size)
        bytes += unit;
    return bytes;
}

// Counts that ask the listing for all it can give.
const QByteArray kHugeCounts("[global]\r\nqnt=2000000000\r\ntagsqnt=2000000000\r\n");

QByteArray DistinctTinySections(qsizetype size) {
    QByteArray bytes = kHugeCounts;
    bytes.reserve(size + 16);
    for (int n = 0; bytes.size() < size; ++n)
        bytes += "[" + QByteArray::number(n, 36) + "]\r\n";
    return bytes;
}

QByteArray MillionTags(qsizetype) {
    QByteArray tags = "[tags]\r\n";
    QByteArray item = "[item1]\r\nnum=1\r\nname=x\r\ntagsqnt=1000000\r\n";
    for (int k = 0; k < 1'000'000; ++k) {
        const QByteArray key = "tag" + QByteArray::number(k);
        tags += key + "=\xF2\xE5\xE3 " + QByteArray::number(k) + "\r\n";
        item += key + "=\xF2\xE5\xE3 " + QByteArray::number(k * 7 % 1'000'000) + "\r\n";
    }
    return "[global]\r\nqnt=1\r\ntagsqnt=1000000\r\n" + tags + item;
}

struct Shape {
    const char* name;
    std::function<QByteArray(qsizetype)> make;
};

const Shape kShapes[] = {
    {"same tiny section \"[a]\"",
     [](qsizetype size) { return Repeated(kHugeCounts, "[a]\r\n", size); }},
    {"distinct tiny sections", DistinctTinySections},
    {"one item section repeated",
     [](qsizetype size) {
         return Repeated(kHugeCounts,
                         "[item1]\r\nnum=1\r\nname=x\r\nqnt=1\r\ntagsqnt=1\r\ntag0=a\r\n", size);
     }},
    {"one huge line",
     [](qsizetype size) {
         return "[global]\r\nqnt=1\r\n[item1]\r\nname=" + QByteArray(size, 'x') + "\r\n";
     }},
    {"a million tags", MillionTags},
    {"\"[\" lines", [](qsizetype size) { return Repeated({}, "[\n", size); }},
    {"100,000 items", [](qsizetype) { return MakeCatalogue(100'000, 100); }},
};

long ResidentKiB() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Processor time rather than wall time: the figures hold on a busy machine too.
double CpuSeconds(const rusage& usage) {
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs measure in a child process, so that the peak of resident memory is its own, and gives
// back the figures it made; false when the child gave none.
template <class Figures>
bool InChild(Figures& figures, const std::function<void(Figures&)>& measure) {
    int channel[2];
    if (::pipe(channel) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        Figures made{};
        measure(made);
        const bool sent = ::write(channel[1], &made, sizeof made) == sizeof made;
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    const bool got = ::read(channel[0], &figures, sizeof figures) == sizeof figures;
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return got;
}

// Parses the file and lists it under "Все" and under the first tag, in a child process, so
// that the peak of resident memory is the parse's own: it gives the growth over the memory
// the child started with, and the processor time taken.
struct ChildFigures {
    double seconds = 0;
    long peakGrowthKiB = 0;
};

ChildFigures ParseAndListInChild(const QString& path) {
    ChildFigures figures;
    const bool got = InChild<ChildFigures>(figures, [&](ChildFigures& made) {
        const long before = ResidentKiB();
        rusage start{};
        ::getrusage(RUSAGE_SELF, &start);
        {
            const IniStore store(path);
            benchmark::DoNotOptimize(store.ReadInteger("global", "qnt", 0));
            benchmark::DoNotOptimize(TagEntries(store));
            benchmark::DoNotOptimize(ListItems(store, 0));
            benchmark::DoNotOptimize(ListItems(store, 1));
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        made.seconds = CpuSeconds(usage) - CpuSeconds(start);
        made.peakGrowthKiB = usage.ru_maxrss - before;
    });
    return got ? figures : ChildFigures{};
}

// Peak memory of a parse and listing, as a multiple of the file's size, for each shape.
void HostileShape(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    state.SetLabel(shape.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("itembase.ini");
    qsizetype size = 0;
    {
        const QByteArray bytes = shape.make(qsizetype{63} << 20);
        size = bytes.size();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
            state.SkipWithError("cannot write the file");
    }
    double peakRatio = 0;
    for (auto _ : state) {
        const ChildFigures figures = ParseAndListInChild(path);
        state.SetIterationTime(figures.seconds);
        peakRatio = std::max(peakRatio, figures.peakGrowthKiB * 1024.0 / static_cast<double>(size));
    }
    state.counters["MiB"] = static_cast<double>(size) / (1 << 20);
    state.counters["peak/size"] = peakRatio;
}

BENCHMARK(HostileShape)
    ->DenseRange(0, std::size(kShapes) - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What a window does at start-up, in a child process: the file read, the tag list and the
// grid's listing under "Все" made (the grid then makes the text of the rows it paints), and
// a change of the filter. Gives the processor time and the peak of memory above the child's
// start, per byte of the file.
#ifdef LOVARD_BENCH_INDEX
void WindowFillInChild(benchmark::State& state) {
    const CatalogueFile& catalogue = Catalogue(static_cast<int>(state.range(0)));
    double peakRatio = 0;
    double bytesPerItem = 0;
    using Figures = std::array<double, 3>; // seconds, peak growth in KiB, index bytes per item
    for (auto _ : state) {
        Figures figures{};
        const bool got = InChild<Figures>(figures, [&](Figures& made) {
            const long before = ResidentKiB();
            rusage start{};
            ::getrusage(RUSAGE_SELF, &start);
            {
                const IniStore store(catalogue.path);
                benchmark::DoNotOptimize(TagEntries(store));
                const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store);
                benchmark::DoNotOptimize(index->Positions(0));
                benchmark::DoNotOptimize(IndexedItemRow(*index, 0));
                made[2] = static_cast<double>(index->BytesHeld()) / index->ListedCount();
            }
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            made[0] = CpuSeconds(usage) - CpuSeconds(start);
            made[1] = static_cast<double>(usage.ru_maxrss - before);
        });
        if (!got)
            state.SkipWithError("the child gave no figures");
        state.SetIterationTime(figures[0]);
        peakRatio = std::max(peakRatio, figures[1] * 1024.0 / double(catalogue.bytes.size()));
        bytesPerItem = figures[2];
    }
    state.counters["peak/size"] = peakRatio;
    state.counters["index B/item"] = bytesPerItem;
}
BENCHMARK(WindowFillInChild)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A save of one item as a window makes it, and the grid's refill after it: the figure to set
// beside WriteAndSyncOnly, in wall time, since both wait for the disk.
void SaveAndRefill(benchmark::State& state) {
    const CatalogueFile& catalogue = Catalogue(static_cast<int>(state.range(0)));
    IniStore store(catalogue.path);
    benchmark::DoNotOptimize(CatalogueIndex::Of(store)->Positions(0));
    int round = 0;
    for (auto _ : state) {
        SaveItem(store, 1, store.SectionDigest(ItemSection(1)), QStringLiteral("Меч"),
                 QString::number(++round), QStringLiteral("тег номер 1, новое"));
        benchmark::DoNotOptimize(CatalogueIndex::Of(store)->Positions(0));
    }
}
BENCHMARK(SaveAndRefill)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The memory a window holds after it saved an item and refilled its grid, in a child process:
// what stays resident above the child's start, per byte of the file.
void MemoryAfterSaveInChild(benchmark::State& state) {
    const CatalogueFile& catalogue = Catalogue(static_cast<int>(state.range(0)));
    double afterRatio = 0;
    double peakRatio = 0;
    using Figures = std::array<double, 2>; // resident and peak growth after the save, in KiB
    for (auto _ : state) {
        Figures figures{};
        const bool got = InChild<Figures>(figures, [&](Figures& made) {
            const long before = ResidentKiB();
            IniStore store(catalogue.path);
            std::shared_ptr<const CatalogueIndex> shown = CatalogueIndex::Of(store);
            benchmark::DoNotOptimize(shown->Positions(0));
            SaveItem(store, 1, store.SectionDigest(ItemSection(1)), QStringLiteral("Меч"),
                     QStringLiteral("2"), QStringLiteral("тег номер 1, новое"));
            shown = CatalogueIndex::Of(store); // the grid refilled: the old listing let go
            benchmark::DoNotOptimize(shown->Positions(0));
            made[0] = static_cast<double>(ResidentKiB() - before);
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            made[1] = static_cast<double>(usage.ru_maxrss - before);
        });
        if (!got)
            state.SkipWithError("the child gave no figures");
        const auto size = static_cast<double>(catalogue.bytes.size());
        afterRatio = figures[0] * 1024.0 / size;
        peakRatio = std::max(peakRatio, figures[1] * 1024.0 / size);
    }
    state.counters["after save/size"] = afterRatio;
    state.counters["peak/size"] = peakRatio;
}
BENCHMARK(MemoryAfterSaveInChild)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A change of the tag filter on a window's store: the items under the tag, as the grid takes them.
void FilterChange(benchmark::State& state) {
    const CatalogueFile& catalogue = Catalogue(static_cast<int>(state.range(0)));
    const IniStore store(catalogue.path);
    benchmark::DoNotOptimize(CatalogueIndex::Of(store));
    int entry = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CatalogueIndex::Of(store)->Positions(entry));
        entry = entry % 5 + 1;
    }
}
BENCHMARK(FilterChange)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(MappedPass)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
#ifdef LOVARD_BENCH_FILEACCESS
BENCHMARK(WriteAndSyncOnly)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(ParseOnce)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListAllItems)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListItemsWithTag)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SaveThenListAll)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
