#include "ansicodec.h"
#include "cataloguelisting.h"
#include "cataloguepage.h"
#include "catalogueupload.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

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
    QByteArray bytes;
    CatalogueFile(int items, int tags)
        : path(dir.filePath("itembase.ini")), bytes(MakeCatalogue(items, tags)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
};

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
