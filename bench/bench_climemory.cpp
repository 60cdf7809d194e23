// The command-line tool's peak memory on large and hostile inputs: each command runs as the
// real program in a child process, and its peak of resident memory above the program's own
// start (the same command on a one-item catalogue or a one-row CSV) is given as a multiple of
// the input's size.

#include "benchcatalogue.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifndef LOVARD_CATALOGUE_TOOL
#error "LOVARD_CATALOGUE_TOOL is set by the build"
#endif

namespace {

constexpr qsizetype kSize = qsizetype{64} << 20;
constexpr rlim_t kMostAddressSpace = rlim_t{3} << 30;

// Writes bytes made piece by piece, so that the maker never holds the whole file.
class Sink {
public:
    explicit Sink(const QString& path) : file_(path) {
        if (!file_.open(QIODevice::WriteOnly))
            ::_exit(3);
    }
    ~Sink() { Flush(); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    void Add(const QByteArray& bytes) {
        buffer_ += bytes;
        written_ += bytes.size();
        if (buffer_.size() > (1 << 20))
            Flush();
    }
    qsizetype Written() const { return written_; }

private:
    void Flush() {
        if (file_.write(buffer_) != buffer_.size())
            ::_exit(3);
        buffer_.clear();
    }
    QFile file_;
    QByteArray buffer_;
    qsizetype written_ = 0;
};

void RepeatedUnit(const QString& path, const QByteArray& head, const QByteArray& unit) {
    Sink sink(path);
    sink.Add(head);
    while (sink.Written() < kSize)
        sink.Add(unit);
}

// Windows-1251 for "тег" and "Предмет".
const QByteArray kTag("\xF2\xE5\xE3");
const QByteArray kItem("\xCF\xF0\xE5\xE4\xEC\xE5\xF2");

struct Input {
    const char* name;
    std::function<void(const QString&)> make;
    bool csv = false;
};

const Input kInputs[] = {
    {"catalogue of 500,000 items",
     [](const QString& path) {
         QFile file(path);
         if (!file.open(QIODevice::WriteOnly) || file.write(MakeCatalogue(500'000, 200)) < 0)
             ::_exit(3);
     }},
    {"a million global tags",
     [](const QString& path) {
         Sink sink(path);
         sink.Add("[global]\r\nqnt=1\r\ntagsqnt=1000000\r\n[tags]\r\n");
         for (int k = 0; k < 1'000'000; ++k)
             sink.Add("tag" + QByteArray::number(k) + "=" + kTag + " " + QByteArray::number(k) +
                      "\r\n");
         sink.Add("[item1]\r\nnum=1\r\nname=x\r\nqnt=1\r\ntagsqnt=1000000\r\n");
         for (int k = 0; k < 1'000'000; ++k)
             sink.Add("tag" + QByteArray::number(k) + "=" + kTag + " " +
                      QByteArray::number(k * 7 % 1'000'000) + "\r\n");
     }},
    {"one item section repeated",
     [](const QString& path) {
         RepeatedUnit(path, "[global]\r\nqnt=1\r\n", "[item1]\r\nname=x\r\n");
     }},
    {"lines of \"[\"", [](const QString& path) { RepeatedUnit(path, {}, "[\r\n"); }},
    {"distinct tiny sections",
     [](const QString& path) {
         Sink sink(path);
         sink.Add("[global]\r\nqnt=2000000000\r\ntagsqnt=2000000000\r\n");
         for (int n = 0; sink.Written() < kSize; ++n)
             sink.Add("[" + QByteArray::number(n, 36) + "]\r\n");
     }},
    {"CSV of 1,000,000 rows",
     [](const QString& path) {
         Sink sink(path);
         sink.Add("name,quantity,tags\r\n");
         for (int n = 1; n <= 1'000'000; ++n)
             sink.Add(QStringLiteral("Предмет %1,%2,\"тег %3, тег %4, тег %5\"\r\n")
                          .arg(n)
                          .arg(n % 50)
                          .arg(n * 7 % 200)
                          .arg((n * 7 + 13) % 200)
                          .arg((n * 7 + 26) % 200)
                          .toUtf8());
     },
     true},
    {"CSV of 1,000,000 rows, each a new tag",
     [](const QString& path) {
         Sink sink(path);
         sink.Add("name,quantity,tags\r\n");
         for (int n = 1; n <= 1'000'000; ++n)
             sink.Add(QStringLiteral("Предмет %1,%2,тег %1\r\n").arg(n).arg(n % 50).toUtf8());
     },
     true},
};

// The inputs the start is measured on: a one-item catalogue, a one-row CSV.
void MakeTinyCatalogue(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(MakeCatalogue(1, 1)) < 0)
        ::_exit(3);
}
void MakeTinyCsv(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("name,quantity,tags\r\nx,1,a\r\n") < 0)
        ::_exit(3);
}

// A command: its arguments, with IN for the input, CAT for a catalogue made for the run
// (a copy of the input, or a small catalogue for an import), OUT for an output file. A
// command on a copy changes it; the copy is made before each run.
struct Command {
    const char* name;
    QStringList arguments;
    bool onCsv = false;
};

const Command kCommands[] = {
    {"list", {"list", "IN"}},
    {"list --format json", {"list", "--format", "json", "IN"}},
    {"check", {"check", "IN"}},
    {"repair --dry-run", {"repair", "--dry-run", "CAT"}},
    {"repair", {"repair", "CAT"}},
    {"export --csv", {"export", "--csv", "OUT", "IN"}},
    {"export --html", {"export", "--html", "OUT", "IN"}},
    {"export --xlsx", {"export", "--xlsx", "OUT", "IN"}},
    {"import --csv --create", {"import", "--csv", "IN", "--create", "NEW"}, true},
    {"import --csv --replace", {"import", "--csv", "IN", "--replace", "CAT"}, true},
};

// Makes the file in a child, so that this process never holds it: a child started from here
// counts this process's peak as its own.
bool MakeInChild(const std::function<void(const QString&)>& make, const QString& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        make(path);
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Run {
    long peakKiB = 0;
    qint64 writtenBytes = 0; // the catalogue a command on CAT or NEW leaves
    double seconds = 0;
    int status = -1;
};

double CpuSeconds(const rusage& usage) {
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The program built beside the bench, or another build of it named by LOVARD_CATALOGUE_TOOL
// (to compare two versions in one run).
std::string ToolPath() {
    const char* const named = std::getenv("LOVARD_CATALOGUE_TOOL");
    return named != nullptr && *named != '\0' ? named : LOVARD_CATALOGUE_TOOL;
}

Run RunTool(const QStringList& arguments) {
    std::vector<std::string> strings{ToolPath()};
    for (const QString& argument : arguments)
        strings.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // A runaway command must not take the machine others share: past this it fails.
        const rlimit limit{kMostAddressSpace, kMostAddressSpace};
        ::setrlimit(RLIMIT_AS, &limit);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Run run;
    rusage usage{};
    int status = 0;
    if (::wait4(child, &status, 0, &usage) == child) {
        run.peakKiB = usage.ru_maxrss;
        run.seconds = CpuSeconds(usage);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return run;
}

class Workspace {
public:
    Workspace() {
        for (const Input& input : kInputs)
            MakeInChild(input.make, Path(input));
        MakeInChild(MakeTinyCatalogue, dir_.filePath("tiny.ini"));
        MakeInChild(MakeTinyCsv, dir_.filePath("tiny.csv"));
        MakeInChild(
            [](const QString& path) {
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write(MakeCatalogue(10, 5)) < 0)
                    ::_exit(3);
            },
            dir_.filePath("small.ini"));
    }
    QString Path(const Input& input) const {
        return dir_.filePath(QString::number(&input - kInputs) + (input.csv ? ".csv" : ".ini"));
    }

    // The command run on in (a catalogue, or the CSV of an import).
    Run Measure(const Command& command, const QString& in, bool csv) {
        const QString work = dir_.filePath("work");
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        const QString copy = work + "/itembase.ini";
        const QString catalogueSource = csv ? dir_.filePath("small.ini") : in;
        if (command.arguments.contains("CAT") && !QFile::copy(catalogueSource, copy))
            return {};
        QStringList arguments = command.arguments;
        arguments.replaceInStrings(QRegularExpression("^IN$"), in);
        arguments.replaceInStrings(QRegularExpression("^CAT$"), copy);
        arguments.replaceInStrings(QRegularExpression("^NEW$"), work + "/new.ini");
        arguments.replaceInStrings(QRegularExpression("^OUT$"), work + "/out");
        Run run = RunTool(arguments);
        if (command.arguments.contains("CAT"))
            run.writtenBytes = QFile(copy).size();
        else if (command.arguments.contains("NEW"))
            run.writtenBytes = QFile(work + "/new.ini").size();
        QDir(work).removeRecursively();
        return run;
    }

    // The program's start for that command: the same command on a tiny input.
    long StartKiB(const Command& command) {
        const auto found = start_.find(command.name);
        if (found != start_.end())
            return found->second;
        const QString tiny = dir_.filePath(command.onCsv ? "tiny.csv" : "tiny.ini");
        long least = 0;
        for (int i = 0; i < 3; ++i) {
            const long peak = Measure(command, tiny, command.onCsv).peakKiB;
            least = i == 0 ? peak : std::min(least, peak);
        }
        return start_[command.name] = least;
    }

private:
    QTemporaryDir dir_;
    std::map<std::string, long> start_;
};

Workspace& Files() {
    static Workspace workspace;
    return workspace;
}

void PeakOverSize(benchmark::State& state) {
    const Input& input = kInputs[state.range(0)];
    const Command& command = kCommands[state.range(1)];
    if (input.csv != command.onCsv) {
        state.SkipWithError("not run on that input");
        return;
    }
    state.SetLabel(std::string(command.name) + " / " + input.name);
    Workspace& files = Files();
    const QString path = files.Path(input);
    const double size = static_cast<double>(QFile(path).size());
    const long start = files.StartKiB(command);
    Run run;
    for (auto _ : state) {
        run = files.Measure(command, path, input.csv);
        state.SetIterationTime(run.seconds);
    }
    if (run.status != 0 && run.status != 1)
        state.SkipWithError(("exit status " + std::to_string(run.status) +
                             ", perhaps past the 3 GiB of address space a run may take")
                                .c_str());
    state.counters["MiB"] = size / (1 << 20);
    state.counters["start MiB"] = static_cast<double>(start) / 1024;
    state.counters["peak/size"] = static_cast<double>(run.peakKiB - start) * 1024 / size;
    // An import writes a catalogue larger than its CSV: its peak beside the larger of the two.
    if (input.csv && run.writtenBytes > 0) {
        const double larger = std::max(size, static_cast<double>(run.writtenBytes));
        state.counters["written MiB"] = static_cast<double>(run.writtenBytes) / (1 << 20);
        state.counters["peak/larger"] = static_cast<double>(run.peakKiB - start) * 1024 / larger;
    }
}

void AllPairs(benchmark::internal::Benchmark* benchmark) {
    for (int c = 0; c < static_cast<int>(std::size(kCommands)); ++c)
        for (int i = 0; i < static_cast<int>(std::size(kInputs)); ++i)
            if (kInputs[i].csv == kCommands[c].onCsv)
                benchmark->Args({i, c});
}

BENCHMARK(PeakOverSize)
    ->Apply(AllPairs)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
