#include "ansicodec.h"
#include "commands.h"
#include "inistore.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// A catalogue of itemCount items with three tags each out of 100.
QByteArray MakeCatalogue(int itemCount) {
    const int tagCount = 100;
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
            file.write(MakeCatalogue(items));
    }
};

// One command run as the program runs it, its output thrown away.
void RunCommand(benchmark::State& state, const QString& name, QStringList arguments) {
    const CatalogueFile catalogue(static_cast<int>(state.range(0)));
    arguments.append(catalogue.path);
    arguments.replaceInStrings(QStringLiteral("OUT"), catalogue.dir.filePath("out.csv"));
    std::FILE* sink = std::fopen("/dev/null", "w");
    for (const Command& command : ToolCommands())
        if (command.name == name)
            for (auto _ : state) {
                Console console(sink, sink);
                benchmark::DoNotOptimize(
                    command.run(CommandLine(arguments, command.options), console));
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

void List(benchmark::State& state) {
    RunCommand(state, "list", {});
}
void ListJson(benchmark::State& state) {
    RunCommand(state, "list", {"--format", "json"});
}
void ListTag(benchmark::State& state) {
    RunCommand(state, "list", {"--tag", "тег номер 5"});
}
void Check(benchmark::State& state) {
    RunCommand(state, "check", {});
}
void Export(benchmark::State& state) {
    RunCommand(state, "export", {"--csv", "OUT"});
}
void RepairDryRun(benchmark::State& state) {
    RunCommand(state, "repair", {"--dry-run"});
}

BENCHMARK(ParseOnce)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(List)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListJson)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListTag)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(Check)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(Export)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(RepairDryRun)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
