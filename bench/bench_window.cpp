/*
 * Times the making of a window and the change of its tag filter over generated catalogues of
 * 10,000 to 1,000,000 items. Each benchmark first writes itembase.ini to a temporary folder of its
 * own, outside the timed loop, and then passes that folder to TForm1. main() makes the Application
 * before any benchmark runs, since widgets cannot exist without one.
 */
#include "application.h"
#include "listingview.h"
#include "tagfilterbox.h"
#include "tform1.h"

#include "ansicodec.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A catalogue of itemCount items with three tags each out of tagCount.
void WriteCatalogue(const QString& path, int itemCount, int tagCount) {
    QByteArray text = "[global]\r\nqnt=" + QByteArray::number(itemCount) +
                      "\r\ntagsqnt=" + QByteArray::number(tagCount) + "\r\n[tags]\r\n";
    for (int t = 0; t < tagCount; ++t)
        text +=
            "tag" + QByteArray::number(t) + "=" + ToAnsi(QStringLiteral("тег %1").arg(t)) + "\r\n";
    for (int n = 1; n <= itemCount; ++n) {
        const QByteArray number = QByteArray::number(n);
        text += "[item" + number + "]\r\nnum=" + number +
                "\r\nname=" + ToAnsi(QStringLiteral("Предмет %1").arg(n)) +
                "\r\nqnt=" + QByteArray::number(n % 50) + "\r\ntagsqnt=3\r\n";
        // With 100 tags, item 1 gets tags 7, 20 and 33, and item 14 gets 98, 11 and 24. tagCount
        // must not be 0.
        for (int j = 0; j < 3; ++j)
            text += "tag" + QByteArray::number(j) + "=" +
                    ToAnsi(QStringLiteral("тег %1").arg((n * 7 + j * 13) % tagCount)) + "\r\n";
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

// The manager's start-up: the window shown, the catalogue read, tag list and grid filled.
void ManagerStartUp(benchmark::State& state) {
    QTemporaryDir dir;
    WriteCatalogue(dir.filePath("itembase.ini"), static_cast<int>(state.range(0)),
                   static_cast<int>(state.range(1)));
    for (auto _ : state) {
        // The window is destroyed at the end of each iteration, so that is timed as well.
        const TForm1 window(dir.path());
        benchmark::DoNotOptimize(window.StringGrid1);
    }
}

// Choosing a tag: the grid refilled under the filter.
void ManagerTagFilter(benchmark::State& state) {
    QTemporaryDir dir;
    WriteCatalogue(dir.filePath("itembase.ini"), static_cast<int>(state.range(0)),
                   static_cast<int>(state.range(1)));
    TForm1 window(dir.path());
    int entry = 1;
    for (auto _ : state) {
        window.ComboBox1->setCurrentIndex(entry);
        // Entries go 1, 2, 3, 4, 5 and back to 1. Each differs from the last, as setting the
        // current index again would change nothing.
        entry = entry % 5 + 1;
    }
}

BENCHMARK(ManagerStartUp)
    ->Args({10'000, 100})
    ->Args({100'000, 1000})
    ->Args({1'000'000, 200})
    ->Unit(benchmark::kMillisecond);
// Each tag is on 3 * items / tags items: 300, 300 and 15,000 for these sizes.
BENCHMARK(ManagerTagFilter)
    ->Args({10'000, 100})
    ->Args({100'000, 1000})
    ->Args({1'000'000, 200})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when the application is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Application application(argc, argv, QStringLiteral("Менеджер Ловарда"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
