/*
 * Times the tool's commands inside the bench process: each one is found by name in ToolCommands(),
 * given parsed arguments and a Console that writes to /dev/null, and run on a catalogue file made
 * before the timing starts. Commands that need only that catalogue go through RunCommand; the HTML
 * export and the CSV import have loops of their own, since they also take a tag count, and the
 * import needs files prepared. The registrations at the end set the sizes.
 */
#include "benchcatalogue.h"
#include "commands.h"
#include "inistore.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>

namespace {

// One command run as the program runs it, its output thrown away.
void RunCommand(benchmark::State& state, const QString& name, QStringList arguments) {
    const CatalogueFile catalogue(static_cast<int>(state.range(0)));
    arguments.append(catalogue.path);
    // The output path lies in the catalogue's own directory and is known only once that is made,
    // so callers write OUT in its place: "--csv", "OUT" becomes "--csv" and the path of out.csv.
    arguments.replaceInStrings(QStringLiteral("OUT"), catalogue.dir.filePath("out.csv"));
    std::FILE* sink = std::fopen("/dev/null", "w");
    // The timing loop sits inside the match, so the name must be that of exactly one command: a
    // benchmark state can be looped over only once.
    for (const Command& command : ToolCommands())
        if (command.name == name)
            for (auto _ : state) {
                // A new console and a new parse of the arguments in each round, both counted in
                // the time.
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
        // Constructed inside the loop, so that no round finds the file already read by the one
        // before.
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

// The page and the import of a catalogue of items and global tags, as Args {items, tags}: both
// must grow with the items alone, whatever the number of tags.
void ExportHtmlPage(benchmark::State& state) {
    const CatalogueFile catalogue(static_cast<int>(state.range(0)),
                                  static_cast<int>(state.range(1)));
    const QString out = catalogue.dir.filePath("out.html");
    std::FILE* sink = std::fopen("/dev/null", "w");
    for (const Command& command : ToolCommands())
        if (command.name == QLatin1String("export"))
            for (auto _ : state) {
                Console console(sink, sink);
                benchmark::DoNotOptimize(command.run(
                    CommandLine({"--html", out, catalogue.path}, command.options), console));
            }
    std::fclose(sink);
}

// The catalogue's own items exported, then imported over a copy of it with --replace: every
// row's tags are already global tags, looked up among them.
void ImportCsvReplace(benchmark::State& state) {
    const CatalogueFile catalogue(static_cast<int>(state.range(0)),
                                  static_cast<int>(state.range(1)));
    const QString csv = catalogue.dir.filePath("items.csv");
    const QString copy = catalogue.dir.filePath("copy.ini");
    std::FILE* sink = std::fopen("/dev/null", "w");
    // Kept in a variable because the search needs the begin and end of one and the same list.
    const std::vector<Command> commands = ToolCommands();
    // Gives back a copy of the command. The name must be in the list, as the search result is
    // dereferenced directly.
    const auto command = [&](const char* name) {
        return *std::find_if(commands.begin(), commands.end(),
                             [&](const Command& c) { return c.name == QLatin1String(name); });
    };
    const Command exportCommand = command("export");
    const Command importCommand = command("import");
    {
        Console console(sink, sink);
        exportCommand.run(CommandLine({"--csv", csv, catalogue.path}, exportCommand.options),
                          console);
    }
    for (auto _ : state) {
        // The import changes the copy, so each round gets a fresh one, outside the timing. The old
        // copy goes first because QFile::copy does not overwrite an existing file.
        state.PauseTiming();
        QFile::remove(copy);
        QDir(catalogue.dir.filePath("copy.history")).removeRecursively();
        QFile::copy(catalogue.path, copy);
        state.ResumeTiming();
        Console console(sink, sink);
        benchmark::DoNotOptimize(importCommand.run(
            CommandLine({"--csv", csv, "--replace", copy}, importCommand.options), console));
    }
    std::fclose(sink);
}

// Three sizes at 200 tags, then 100,000 items at 800: beside the 100,000 and 200 pair only the
// tags differ, fourfold, so a cost that grows with them shows there.
void ItemsAndTags(benchmark::internal::Benchmark* benchmark) {
    for (const int items : {10'000, 100'000, 1'000'000})
        benchmark->Args({items, 200});
    benchmark->Args({100'000, 800});
}

// Each of the three repetitions calls the function again, catalogue making included, and times a
// single run.
BENCHMARK(ExportHtmlPage)
    ->Apply(ItemsAndTags)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(ImportCsvReplace)
    ->Apply(ItemsAndTags)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
// The same 100,000 items as the commands below, so that their times can be divided by this one.
BENCHMARK(ParseOnce)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(List)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListJson)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListTag)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(Check)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(Export)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(RepairDryRun)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
