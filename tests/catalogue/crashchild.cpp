// Edits a catalogue without end until it is killed, saying on stdout when each edit starts
// and when it has reached the file, so that the test killing it knows which edit it cut. With
// "versions" after the seed, each edit keeps the file it replaces in the history.

#include "cataloguelisting.h"
#include "editsequence.h"
#include "versionkeeper.h"

#include <QString>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

void Say(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4)
        return 2;
    const bool versions = argc == 4 && std::string(argv[3]) == "versions";
    IniStore store(QString::fromLocal8Bit(argv[1]), versions ? KeepVersions() : nullptr);
    const auto seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    // The file is read before the first edit starts, so kills land in edits, not in the read.
    StoredItemCount(store);
    Say("R");
    for (int step = 0;; ++step) {
        Say("S" + std::to_string(step));
        MakeEdit(store, seed, step);
        Say("D" + std::to_string(step));
    }
}
