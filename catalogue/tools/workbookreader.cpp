/*
 * Reads the first sheet of an XLSX workbook held in memory and hands its rows with text to a
 * callback. The path runs from the package's relationships to the main part, from there to the
 * first sheet's id and target, then through the shared strings, which must be loaded before the
 * sheet because its cells name them by index. The XML parser pulls each part through a device that
 * unpacks on demand, and all parts draw on one budget of unpacked bytes. Tokens of the sheet pass
 * through a small state machine that builds one record at a time.
 */
#include "workbookreader.h"

#include "operationerror.h"

#include <QDir>
#include <QHash>
#include <QIODevice>
#include <QStringList>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace {

// A worksheet's bounds: no cell reference beyond them is read.
constexpr int kSheetRows = 1048576;
// The last column is XFD: 24 * 676 + 6 * 26 + 4 = 16384.
constexpr int kSheetColumns = 16384;
// Shared strings beyond one per cell of a full sheet's three columns serve no item list.
constexpr qsizetype kMostSharedStrings = qsizetype{3} * kSheetRows;

[[noreturn]] void Broken(const QString& why) {
    throw OperationError(QStringLiteral("книга XLSX повреждена: %1").arg(why));
}

// Discarding closes the archive without trying to write anything back, which suits one opened
// read-only.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// One part of the archive as a sequential device, counting what it unpacks against the budget
// every part of the workbook shares.
class PartDevice : public QIODevice {
public:
    // Takes over file and closes it when destroyed. The budget stays the workbook's own, so what
    // this part uses up is gone for the parts read after it.
    PartDevice(zip_file_t* file, std::int64_t& budget) : file_(file), budget_(budget) {
        open(QIODevice::ReadOnly);
    }
    // Unpacking only goes forward, so QIODevice must not rely on a size or a seekable position.
    bool isSequential() const override { return true; }
    bool OverBudget() const { return overBudget_; }
    bool Failed() const { return failed_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (maxSize <= 0)
            return 0;
        // One byte past the budget tells a part that ends exactly at it from a larger one.
        const qint64 wanted = std::min<qint64>(maxSize, budget_ + 1);
        const zip_int64_t got = zip_fread(file_.get(), data, static_cast<zip_uint64_t>(wanted));
        // The parser sees a failed read only as input that breaks off, so the cause is kept in a
        // flag for Workbook::Read to report.
        if (got < 0) {
            failed_ = true;
            return -1;
        }
        budget_ -= got;
        // With 10 bytes left, a part of exactly 10 brings the budget to 0 and the next read gets 0
        // bytes, a normal end. A part of 11 brings it to -1 and is refused.
        if (budget_ < 0) {
            overBudget_ = true;
            return -1;
        }
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::unique_ptr<zip_file_t, ZipFileClose> file_;
    std::int64_t& budget_;
    bool overBudget_ = false;
    bool failed_ = false;
};

// The open archive and the unpacking budget its parts share. Each PartDevice holds a reference to
// budget_, so it must not outlive the workbook.
class Workbook {
public:
    Workbook(const QByteArray& bytes, std::int64_t unpackedLimit)
        : limit_(unpackedLimit), budget_(unpackedLimit) {
        zip_error_t error;
        zip_error_init(&error);
        // The 0 leaves the buffer with the caller: libzip reads straight from bytes, which must
        // stay alive and unchanged as long as this object.
        zip_source_t* source = zip_source_buffer_create(
            bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
        // A successful open hands the source over to the archive. Only after a failed open is it
        // still ours to free; freeing it in both cases would release it twice.
        if (source != nullptr) {
            archive_.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
            if (!archive_)
                zip_source_free(source);
        }
        zip_error_fini(&error);
        if (!archive_)
            throw OperationError(QStringLiteral("файл не книга XLSX: это не архив ZIP"));
    }

    // Lets a caller treat a part as optional, where Read would throw for a missing one.
    bool Has(const QString& part) const {
        return zip_name_locate(archive_.get(), part.toUtf8().constData(), 0) >= 0;
    }

    // Reads a part through handle, which gets the reader positioned at each token in turn.
    template <typename Handle> void Read(const QString& part, Handle handle) {
        const zip_int64_t index = zip_name_locate(archive_.get(), part.toUtf8().constData(), 0);
        if (index < 0)
            Broken(QStringLiteral("нет части %1").arg(part));
        zip_file_t* file = zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0);
        if (file == nullptr)
            Broken(QStringLiteral("не удаётся распаковать %1").arg(part));
        PartDevice device(file, budget_);
        QXmlStreamReader xml(&device);
        // The handler may itself move the reader on, for instance to the end of an element, so the
        // end is tested afresh before each token.
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.hasError())
                break;
            handle(xml);
        }
        // The device's flags are looked at before the XML error: input cut off by the budget or a
        // failed unpacking also leaves the parser with an error, which would hide the real cause.
        if (device.OverBudget())
            throw OperationError(
                QStringLiteral("книга XLSX распаковывается больше чем в %1 МиБ; такую книгу "
                               "программа не читает")
                    .arg(QString::number(static_cast<double>(limit_) / (1 << 20), 'g', 3)));
        if (device.Failed())
            Broken(QStringLiteral("не удаётся распаковать %1").arg(part));
        if (xml.hasError())
            Broken(
                QStringLiteral("ошибка XML в части %1, строка %2").arg(part).arg(xml.lineNumber()));
    }

private:
    std::unique_ptr<zip_t, ZipDiscard> archive_;
    std::int64_t limit_;
    std::int64_t budget_;
};

// A relationship's target as a part name, from the folder of the part that names it.
QString PartName(const QString& folder, const QString& target) {
    // A leading slash counts from the archive's root, so "/xl/a.xml" gives "xl/a.xml" whatever the
    // folder. Otherwise "xl" and "worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml". The path
    // is cleaned because archive names are matched literally, and a ".." in a target would find
    // nothing.
    if (target.startsWith(u'/'))
        return QDir::cleanPath(target.mid(1));
    return QDir::cleanPath(folder.isEmpty() ? target : folder + u'/' + target);
}

QString Folder(const QString& part) {
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash);
}

// A part's relationships lie in a _rels folder beside it: "xl/workbook.xml" has
// "xl/_rels/workbook.xml.rels", and a part at the root has "_rels/" with no folder before it.
QString RelationshipsOf(const QString& part) {
    const QString folder = Folder(part);
    const QString file = part.mid(folder.isEmpty() ? 0 : folder.size() + 1);
    return (folder.isEmpty() ? QString() : folder + u'/') + QStringLiteral("_rels/") + file +
           QStringLiteral(".rels");
}

struct Relationship {
    QString type;
    QString target;
};

// Relationships by their id. Targets are kept as written, relative to the part that owns them, so
// callers must pass them through PartName. Throws when the part is missing.
QHash<QString, Relationship> ReadRelationships(Workbook& workbook, const QString& part) {
    QHash<QString, Relationship> relationships;
    workbook.Read(part, [&](QXmlStreamReader& xml) {
        if (xml.isStartElement() && xml.name() == u"Relationship") {
            const QXmlStreamAttributes attributes = xml.attributes();
            relationships.insert(attributes.value(QLatin1String("Id")).toString(),
                                 {attributes.value(QLatin1String("Type")).toString(),
                                  attributes.value(QLatin1String("Target")).toString()});
        }
    });
    return relationships;
}

std::optional<QString> TargetOfType(const QHash<QString, Relationship>& relationships,
                                    QStringView typeEnd) {
    // Only the end of the type is compared, since the transitional and strict variants of the
    // format put different URI prefixes before it.
    for (const Relationship& relationship : relationships)
        if (relationship.type.endsWith(typeEnd))
            return relationship.target;
    return std::nullopt;
}

bool IsHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Text as the file format escapes it: _xHHHH_ stands for the character HHHH.
QString Unescaped(const QString& text) {
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        // An escape takes seven characters, so i + 6 must still be inside the text. Decoding is
        // done in one pass: "_x005F_x0041_" gives "_x0041_", as the underscore just decoded is not
        // looked at again.
        if (text[i] == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_' &&
            std::all_of(text.begin() + i + 2, text.begin() + i + 6, IsHexDigit)) {
            plain += QChar(static_cast<char16_t>(text.mid(i + 2, 4).toUInt(nullptr, 16)));
            i += 7;
        } else {
            plain += text[i++];
        }
    }
    return plain;
}

// The text of a rich or plain string (<si> or <is>): its <t> runs, without the phonetic
// guides (<rPh>) some programs add. The reader stands on the string's start and ends on its end.
QString StringText(QXmlStreamReader& xml) {
    QString text;
    // Counts the open elements, the string itself being the first. For <si><r><t>ab</t></r></si>
    // it goes 1, 2, 1, 0. The <t> and <rPh> branches consume their own end tags and so leave it
    // alone.
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"rPh") {
                xml.skipCurrentElement();
            } else if (xml.name() == u"t") {
                text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
            } else {
                ++depth;
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    return Unescaped(text);
}

// A number cell's value as the catalogue keeps a quantity: a whole number in plain decimal.
QString NumberText(const QString& value) {
    bool ok = false;
    const double number = value.trimmed().toDouble(&ok);
    // What is not a finite number is passed on as written rather than refused.
    if (!ok || !std::isfinite(number))
        return value;
    constexpr double kExactWhole = 9007199254740992.0; // 2^53
    // Below 2^53 a whole double converts to qint64 exactly, so "1E+3" gives "1000". Larger values
    // take the shortest form below, which may have an exponent.
    if (number == std::trunc(number) && std::fabs(number) < kExactWhole)
        return QString::number(static_cast<qint64>(number));
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

struct CellReference {
    int row = 0;    // from 1
    int column = 0; // from 1
};

// "C5" as row 5, column 3; nothing for a malformed or out-of-sheet reference.
std::optional<CellReference> ParseReference(QStringView reference) {
    CellReference cell;
    qsizetype i = 0;
    for (; i < reference.size() && reference[i] >= u'A' && reference[i] <= u'Z'; ++i) {
        // Letters are base 26 digits from 1 to 26: "AB" is 1 * 26 + 2 = 28. The bound is tested at
        // each letter, so a long run of letters cannot overflow the int; the row's digits are
        // treated likewise.
        cell.column = cell.column * 26 + (reference[i].unicode() - u'A' + 1);
        if (cell.column > kSheetColumns)
            return std::nullopt;
    }
    // Both parts are required: "5" has no letters and "C" has no digits.
    if (i == 0 || i == reference.size())
        return std::nullopt;
    for (; i < reference.size(); ++i) {
        if (reference[i] < u'0' || reference[i] > u'9')
            return std::nullopt;
        cell.row = cell.row * 10 + (reference[i].unicode() - u'0');
        if (cell.row > kSheetRows)
            return std::nullopt;
    }
    if (cell.row == 0)
        return std::nullopt;
    return cell;
}

int RowNumber(QStringView text) {
    bool ok = false;
    const int row = text.toInt(&ok);
    if (!ok || row < 1 || row > kSheetRows)
        Broken(QStringLiteral("номер строки «%1»").arg(text));
    return row;
}

// Builds rows out of the sheet's tokens, one record at a time. It keeps references to the shared
// strings and the visitor, so both must outlive it.
class SheetRows {
public:
    SheetRows(const QStringList& sharedStrings, int columns,
              const std::function<void(CsvRecord&)>& visit)
        : sharedStrings_(sharedStrings), columns_(columns), visit_(visit) {}

    void Take(QXmlStreamReader& xml) {
        if (xml.isStartElement()) {
            // ReadCell runs on to the cell's own end, so nothing inside a cell arrives here. A
            // cell outside a row is ignored.
            if (xml.name() == u"row")
                StartRow(xml.attributes().value(QLatin1String("r")));
            else if (xml.name() == u"c" && inRow_)
                ReadCell(xml);
        } else if (xml.isEndElement() && xml.name() == u"row") {
            EndRow();
        }
    }

private:
    void StartRow(QStringView number) {
        // The row number is optional: a row without one follows the last, so after row 5 it is row
        // 6. Counting on can pass the sheet's end, which the next check catches.
        row_ = number.isEmpty() ? row_ + 1 : RowNumber(number);
        if (row_ > kSheetRows)
            Broken(QStringLiteral("строк больше %1").arg(kSheetRows));
        inRow_ = true;
        column_ = 0;
        // A fresh record for every row, all fields empty. This also lets the visitor move the
        // previous one away.
        current_ = CsvRecord{row_, QStringList(columns_)};
        hasText_ = false;
    }

    void EndRow() {
        if (hasText_)
            visit_(current_);
        inRow_ = false;
    }

    void ReadCell(QXmlStreamReader& xml) {
        const QXmlStreamAttributes attributes = xml.attributes();
        const QStringView reference = attributes.value(QLatin1String("r"));
        if (reference.isEmpty()) {
            // A cell without a reference stands right after the previous one: after C5 it is
            // column 4.
            ++column_;
        } else {
            const std::optional<CellReference> cell = ParseReference(reference);
            if (!cell)
                Broken(QStringLiteral("ячейка «%1»").arg(reference));
            column_ = cell->column;
        }
        if (column_ > kSheetColumns)
            Broken(QStringLiteral("столбцов больше %1").arg(kSheetColumns));
        const QString type = attributes.value(QLatin1String("t")).toString();
        QString value;
        bool hasValue = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == u"c")
                break;
            if (!xml.isStartElement())
                continue;
            if (xml.name() == u"v") {
                value = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                hasValue = true;
            } else if (xml.name() == u"is") {
                value = StringText(xml);
                hasValue = true;
            } else {
                // Other children are skipped whole, so a formula's text is not taken for its
                // value.
                xml.skipCurrentElement();
            }
        }
        if (!hasValue)
            return;
        const QString text = CellText(type, value);
        if (text.isEmpty())
            return;
        // Tested only once the cell is known to have text: with three columns, an empty formatted
        // D5 is let through, while a D5 with text stops the reading.
        if (column_ > columns_)
            throw OperationError(QStringLiteral("строка %1: полей %2, а нужно %3")
                                     .arg(row_)
                                     .arg(column_)
                                     .arg(columns_));
        current_.fields[column_ - 1] = text;
        hasText_ = true;
    }

    QString CellText(const QString& type, const QString& value) const {
        if (type == u"s") {
            bool ok = false;
            // Indexes count from 0. An index outside the list, or any index when the workbook has
            // no shared strings, is reported as damage.
            const qsizetype index = value.trimmed().toLongLong(&ok);
            if (!ok || index < 0 || index >= sharedStrings_.size())
                Broken(QStringLiteral("строка %1: нет общей строки %2").arg(row_).arg(value));
            return sharedStrings_[index];
        }
        // Text from <is> was already unescaped by StringText. A second pass would turn a literal
        // "_x0041_" into "A".
        if (type == u"inlineStr")
            return value;
        if (type == u"str")
            return Unescaped(value);
        if (type == u"b")
            return value.trimmed() == u"1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        if (type == u"e" || type == u"d")
            return value;
        // Reached by cells marked as numbers and by those with no type, which the format takes as
        // numbers.
        return NumberText(value);
    }

    const QStringList& sharedStrings_;
    const int columns_;
    const std::function<void(CsvRecord&)>& visit_;
    CsvRecord current_;
    int row_ = 0;
    int column_ = 0;
    bool inRow_ = false;
    bool hasText_ = false;
};

} // namespace

std::vector<CsvRecord> ReadFirstSheet(const QByteArray& bytes, int columns,
                                      std::int64_t unpackedLimit) {
    std::vector<CsvRecord> rows;
    // Moving the row out is allowed because SheetRows starts the next row with a new record.
    VisitFirstSheet(
        bytes, columns, [&](CsvRecord& row) { rows.push_back(std::move(row)); }, unpackedLimit);
    return rows;
}

void VisitFirstSheet(const QByteArray& bytes, int columns,
                     const std::function<void(CsvRecord&)>& visit, std::int64_t unpackedLimit) {
    Workbook workbook(bytes, unpackedLimit);
    // The usual place of the main part, kept when the package has no relationships or none that
    // names an office document.
    QString mainPart = QStringLiteral("xl/workbook.xml");
    if (workbook.Has(QStringLiteral("_rels/.rels"))) {
        const std::optional<QString> target = TargetOfType(
            ReadRelationships(workbook, QStringLiteral("_rels/.rels")), u"/officeDocument");
        if (target)
            mainPart = PartName(QString(), *target);
    }

    QString firstSheetId;
    bool inSheets = false;
    workbook.Read(mainPart, [&](QXmlStreamReader& xml) {
        // Once the sheet is found the remaining tokens are ignored, though the part is still read
        // to its end, so an XML error further on is still reported.
        if (!firstSheetId.isEmpty())
            return;
        if (xml.isStartElement() && xml.name() == u"sheets")
            inSheets = true;
        else if (inSheets && xml.isStartElement() && xml.name() == u"sheet")
            for (const QXmlStreamAttribute& attribute : xml.attributes())
                if (attribute.name() == u"id" && !attribute.namespaceUri().isEmpty())
                    firstSheetId = attribute.value().toString();
    });
    if (firstSheetId.isEmpty())
        Broken(QStringLiteral("в книге нет листа"));

    const QHash<QString, Relationship> relationships =
        ReadRelationships(workbook, RelationshipsOf(mainPart));
    const auto sheet = relationships.constFind(firstSheetId);
    if (sheet == relationships.constEnd())
        Broken(QStringLiteral("нет части первого листа"));

    QStringList sharedStrings;
    // The table is optional, since a workbook may keep its texts inline.
    if (const std::optional<QString> target = TargetOfType(relationships, u"/sharedStrings")) {
        workbook.Read(PartName(Folder(mainPart), *target), [&](QXmlStreamReader& xml) {
            if (xml.isStartElement() && xml.name() == u"si") {
                if (sharedStrings.size() >= kMostSharedStrings)
                    Broken(QStringLiteral("общих строк больше %1").arg(kMostSharedStrings));
                // Empty strings are appended too: cells refer to entries by position, and leaving
                // one out would shift all that follow.
                sharedStrings.append(StringText(xml));
            }
        });
    }

    SheetRows rows(sharedStrings, columns, visit);
    workbook.Read(PartName(Folder(mainPart), sheet->target),
                  [&](QXmlStreamReader& xml) { rows.Take(xml); });
}
