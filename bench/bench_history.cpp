#include "benchcatalogue.h"
#include "catalogueedits.h"
#include "cataloguelayout.h"
#include "commands.h"
#include "filehistory.h"
#include "inistore.h"
#include "versionkeeper.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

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
BENCHMARK(ParseOnce)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(History)->Args({100'000, 200})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DiffNewestAgainstNow)->Args({100'000, 200})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(DiffTwoVersions)->Args({100'000, 200})->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
