// Saves through the catalogue library in a loop, as a manager would, and says on stdout what
// became of each save, so that a test running two of these at once can tell whether any save
// reported as made is missing from the file.
//
// Arguments: the catalogue, a label, the item it edits, the number of rounds. Each round adds
// an item named <label>-add-<round> and renames the item it edits to <label>-edit-<round>.
// Lines: "add <name> <itemNo>", "edit <itemNo> <name>", "refused <name> <reason>".

#include "catalogueedits.h"
#include "cataloguelisting.h"
#include "operationerror.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    IniStore store(QString::fromLocal8Bit(argv[1]));
    const QString label = QString::fromLocal8Bit(argv[2]);
    const int edited = std::atoi(argv[3]);
    const int rounds = std::atoi(argv[4]);
    for (int round = 0; round < rounds; ++round) {
        const QString added = label + QStringLiteral("-add-") + QString::number(round);
        try {
            const int itemNo = SaveNewItem(store, added, QStringLiteral("1"), label);
            std::printf("add %s %d\n", qPrintable(added), itemNo);
        } catch (const OperationError& error) {
            std::printf("refused %s %s\n", qPrintable(added), qPrintable(error.Text()));
        }
        const QString renamed = label + QStringLiteral("-edit-") + QString::number(round);
        const ItemRow row = ReadItemRow(store, edited);
        try {
            if (SaveItem(store, edited, row.digest, renamed, QStringLiteral("2"), label) ==
                ItemEdit::Done)
                std::printf("edit %d %s\n", edited, qPrintable(renamed));
            else
                std::printf("refused %s changed\n", qPrintable(renamed));
        } catch (const OperationError& error) {
            std::printf("refused %s %s\n", qPrintable(renamed), qPrintable(error.Text()));
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
