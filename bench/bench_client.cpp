// The client's load of hostile catalogues, through the real window: download from a loopback
// server, store, tag list and grid. Each load runs in a child process of its own, so that its
// peak memory is its own.
#include "application.h"
#include "httptestserver.h"
#include "inistore.h"
#include "messagebox.h"
#include "tform1.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

extern char** environ;

namespace {

const char* const kLoadArgument = "--load-into";
const QString kTitle = QStringLiteral("Клиент Ловарда");
constexpr std::size_t kCatalogueBytes = 63 * 1024 * 1024;
std::string gSelf;

const QString kPeakFile = QStringLiteral("peak");

// The child: the client's start-up in dir, message boxes answered at once. It writes its own
// peak resident memory (VmHWM, in kB) to dir/peak: the ru_maxrss that wait4 gives a parent
// keeps the spawning process's high-water mark across the exec, the bench's own large
// catalogue text included.
int LoadOnce(int argc, char** argv, const QString& dir) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("no_proxy", "127.0.0.1,localhost");
    Application application(argc, argv, kTitle);
    SetMessageBoxSink([](const MessageBoxRequest&) {});
    const TForm1 window(dir);
    // The load runs on a worker; the window lists it once its result arrives.
    while (window.Loading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QFile status(QStringLiteral("/proc/self/status"));
    QFile peak(QDir(dir).filePath(kPeakFile));
    if (!status.open(QIODevice::ReadOnly) || !peak.open(QIODevice::WriteOnly))
        return 1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            peak.write(line.mid(6).trimmed().split(' ').front());
    return window.DownLoadURL1.Catalogue() ? 0 : 1;
}

// Peak resident memory of a child that loads the catalogue from url, in bytes, or -1.
long long PeakOfLoad(const std::string& url) {
    const QTemporaryDir dir;
    IniStore(dir.filePath("cfg.ini")).WriteString("save", "url", QString::fromStdString(url));
    const std::string path = dir.path().toStdString();
    char* const argv[] = {gSelf.data(), const_cast<char*>(kLoadArgument),
                          const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, gSelf.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    QFile peak(dir.filePath(kPeakFile));
    bool read = false;
    const long long kilobytes =
        peak.open(QIODevice::ReadOnly) ? peak.readAll().toLongLong(&read) : 0;
    return read ? kilobytes * 1024 : -1;
}

std::string Lines(const std::string& line, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + line.size());
    while (text.size() + line.size() <= bytes)
        text += line;
    return text;
}

// Peak memory of a load beyond that of an empty catalogue's, per byte of the catalogue.
void ClientLoad(benchmark::State& state, const std::string& body) {
    HttpTestServer server;
    server.Route("/empty.ini", HttpReply("200 OK", ""));
    server.Route("/c.ini", HttpReply("200 OK", body));
    const long long baseline = PeakOfLoad(server.Url("/empty.ini"));
    long long peak = 0;
    for (auto _ : state)
        peak = PeakOfLoad(server.Url("/c.ini"));
    if (baseline < 0 || peak < 0) {
        state.SkipWithError("the load failed");
        return;
    }
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1024 * 1024);
    state.counters["memory_per_file_byte"] =
        static_cast<double>(peak - baseline) / static_cast<double>(body.size());
}

// A catalogue of the same size whose lines are comments: the download and one parse.
void CommentLines(benchmark::State& state) {
    ClientLoad(state, Lines(";\r\n", kCatalogueBytes));
}

// Every line opens a section that never closes.
void OpenBracketLines(benchmark::State& state) {
    ClientLoad(state, Lines("[\r\n", kCatalogueBytes));
}

BENCHMARK(CommentLines)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OpenBracketLines)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kLoadArgument) == 0)
        return LoadOnce(argc, argv, QString::fromLocal8Bit(argv[2]));
    gSelf = "/proc/self/exe";
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
