#pragma once

#include "textencoding.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <unordered_map>
#include <vector>

// Names as the store compares them in a Windows-1251 file: each character folded to its
// lower-case form when both forms are Windows-1251 characters.
QString FoldName(QStringView name);

// The lines of an INI file with their numbers, split and classified by the store's own line
// grammar (IniGrammar), names matched by its folding (of a UTF-16LE file when the file is one).
// Unlike the store it keeps what readers never see: the second copies of sections and keys.
class IniOutline {
public:
    enum class Kind { Other, Header, Key };
    struct Line {
        int number = 0; // from 1
        Kind kind = Kind::Other;
        qsizetype start = 0;
        qsizetype length = 0;
        qsizetype valueStart = -1; // keys: after the first "="
    };
    struct Section {
        QString name;       // as written in the header
        int headerLine = 0; // index into Lines()
        int firstBodyLine = 0;
        int endLine = 0;        // one past the section's last line
        bool duplicate = false; // a section of this name stands earlier and counts instead
    };

    explicit IniOutline(const QByteArray& bytes);

    TextEncoding Encoding() const { return encoding_; }
    const std::vector<Line>& Lines() const { return lines_; }
    const std::vector<Section>& Sections() const { return sections_; }
    // Lines before the first header: no reader sees them.
    int PreambleEnd() const {
        return sections_.empty() ? int(lines_.size()) : sections_[0].headerLine;
    }

    QStringView Text(const Line& line) const;
    QStringView KeyName(const Line& line) const;
    QStringView Value(const Line& line) const;

    // The section that counts for this name (the first of that name), or -1.
    int FindSection(QStringView name) const;
    // The line of the key that counts in that section (its first line of that name), or -1.
    // Searches the section's lines: a caller visiting every key of a section takes
    // FirstKeyLines instead.
    int FindKey(int section, QStringView key) const;
    // For each line of the section's body (from firstBodyLine), FindKey of its key's name, or
    // -1 for a line that is no key.
    std::vector<int> FirstKeyLines(int section) const;
    // The value of that key, or null when absent.
    QString ValueOf(QStringView section, QStringView key) const;

private:
    QString Fold(QStringView name) const;

    TextEncoding encoding_;
    QString text_;
    std::vector<Line> lines_;
    std::vector<Section> sections_;
    std::unordered_map<QString, int> sectionIndex_;
};

// The store's reading of a whole number (ReadInteger, IniNumber::Read), for texts from an
// outline, cut to the length a read gives. false when it reads as the default.
bool ParseStoreInteger(QStringView text, int& value);
