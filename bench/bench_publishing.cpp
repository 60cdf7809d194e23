#include "benchcatalogue.h"
#include "cataloguelisting.h"
#include "cataloguepage.h"
#include "catalogueupload.h"

#include <QSaveFile>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

// The unit the page is compared with: the grid's listing under "Все".
void ListAllItems(benchmark::State& state) {
    const CatalogueFile catalogue(static_cast<int>(state.range(0)), 20);
    const IniStore store(catalogue.path);
    for (auto _ : state)
        benchmark::DoNotOptimize(ListItems(store, 0));
}

// One listing per filter entry, as the page is built: about (tags + 1) listings.
void BuildPage(benchmark::State& state) {
    const CatalogueFile catalogue(static_cast<int>(state.range(0)), 20);
    const IniStore store(catalogue.path);
    for (auto _ : state)
        benchmark::DoNotOptimize(CataloguePage(store, QDateTime::currentDateTime()));
}

// Publishing to file:// against writing the same bytes with QSaveFile: the cost of the
// temporary name, curl and the rename.
void WriteWithSaveFile(benchmark::State& state) {
    const CatalogueFile catalogue(static_cast<int>(state.range(0)), 20);
    const QString target = catalogue.dir.filePath("published.ini");
    for (auto _ : state) {
        QSaveFile file(target);
        file.open(QIODevice::WriteOnly);
        file.write(catalogue.bytes);
        benchmark::DoNotOptimize(file.commit());
    }
}

void PublishToFile(benchmark::State& state) {
    const CatalogueFile catalogue(static_cast<int>(state.range(0)), 20);
    const QString url = QUrl::fromLocalFile(catalogue.dir.filePath("published.ini")).toString();
    CatalogueUpload upload;
    for (auto _ : state)
        benchmark::DoNotOptimize(upload.Upload(catalogue.bytes, url));
}

BENCHMARK(ListAllItems)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildPage)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteWithSaveFile)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(PublishToFile)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
