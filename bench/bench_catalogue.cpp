#include "ansicodec.h"
#include "catalogueedits.h"
#include "cataloguelisting.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A catalogue of itemCount items with three tags each out of tagCount.
QByteArray MakeCatalogue(int itemCount, int tagCount) {
    QString text =
        QStringLiteral("[global]\nqnt=%1\ntagsqnt=%2\n[tags]\n").arg(itemCount).arg(tagCount);
    for (int t = 0; t < tagCount; ++t)
        text += QStringLiteral("tag%1=тег номер %1\n").arg(t);
    for (int n = 1; n <= itemCount; ++n) {
        text += QStringLiteral("[item%1]\nnum=%1\nname=Предмет под номером %1\nqnt=%2\ntagsqnt=3\n")
                    .arg(n)
                    .arg(n % 50);
        for (int j = 0; j < 3; ++j)
            text += QStringLiteral("tag%1=тег номер %2\n").arg(j).arg((n * 7 + j * 13) % tagCount);
    }
    return ToAnsi(text.replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
}

struct CatalogueFile {
    QTemporaryDir dir;
    QString path;
    explicit CatalogueFile(int items) : path(dir.filePath("itembase.ini")) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(MakeCatalogue(items, 100));
    }
};

// Reading the whole file once: the unit the other figures are compared with.
void ParseOnce(benchmark::State& state) {
    const CatalogueFile catalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const IniStore store(catalogue.path);
        benchmark::DoNotOptimize(store.ReadInteger("global", "qnt", 0));
    }
}

void ListAllItems(benchmark::State& state) {
    const CatalogueFile catalogue(static_cast<int>(state.range(0)));
    const IniStore store(catalogue.path);
    for (auto _ : state)
        benchmark::DoNotOptimize(ListItems(store, 0));
}

void ListItemsWithTag(benchmark::State& state) {
    const CatalogueFile catalogue(static_cast<int>(state.range(0)));
    const IniStore store(catalogue.path);
    for (auto _ : state)
        benchmark::DoNotOptimize(ListItems(store, 5));
}

void SaveThenListAll(benchmark::State& state) {
    const CatalogueFile catalogue(static_cast<int>(state.range(0)));
    IniStore store(catalogue.path);
    for (auto _ : state) {
        SaveItem(store, 1, store.SectionDigest(ItemSection(1)), QStringLiteral("Меч"),
                 QStringLiteral("2"), QStringLiteral("тег номер 1, новое"));
        benchmark::DoNotOptimize(ListItems(store, 0));
    }
}

BENCHMARK(ParseOnce)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListAllItems)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListItemsWithTag)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveThenListAll)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
