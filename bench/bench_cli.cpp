#include "benchcatalogue.h"
#include "commands.h"
#include "inistore.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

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
