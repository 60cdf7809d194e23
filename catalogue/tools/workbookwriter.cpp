#include "workbookwriter.h"

#include "operationerror.h"

#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <memory>

namespace {

struct WorkbookClose {
    void operator()(lxw_workbook* workbook) const { workbook_close(workbook); }
};
using Workbook = std::unique_ptr<lxw_workbook, WorkbookClose>;

// The width a spreadsheet needs for the text, in its unit (about one digit): one per
// character, a surrogate pair being one, and a little room beside it.
double TextWidth(const QString& text) {
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!text[i].isLowSurrogate())
            ++characters;
    return static_cast<double>(characters) + 1.0;
}

bool IsHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A text exactly as it stands: libxlsxwriter writes control characters as _xHHHH_, which
// readers decode, so a literal "_xHHHH_" must have its underscore escaped the same way.
QByteArray CellBytes(const QString& text) {
    if (!text.contains(QLatin1String("_x")))
        return text.toUtf8();
    QString escaped;
    escaped.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool literalEscape =
            text[i] == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_' &&
            std::all_of(text.begin() + i + 2, text.begin() + i + 6, IsHexDigit);
        if (literalEscape)
            escaped += QLatin1String("_x005F_");
        else
            escaped += text[i];
    }
    return escaped.toUtf8();
}

[[noreturn]] void Refuse(lxw_error error, int row) {
    if (error == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED)
        throw OperationError(
            QStringLiteral("строка %1: текст длиннее, чем вмещает ячейка книги").arg(row + 1));
    if (error == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)
        throw OperationError(
            QStringLiteral("строк больше, чем вмещает лист книги (%1)").arg(LXW_ROW_MAX));
    throw OperationError(QStringLiteral("книга не записана: ошибка libxlsxwriter «%1»")
                             .arg(QString::fromUtf8(lxw_strerror(error))));
}

void Check(lxw_error error, int row) {
    if (error != LXW_NO_ERROR)
        Refuse(error, row);
}

} // namespace

QByteArray WriteWorkbook(const QString& sheetName, const QStringList& header,
                         const std::vector<std::vector<SheetCell>>& rows,
                         const QDateTime& created) {
    QByteArray bytes;
    WriteWorkbook(
        sheetName, header,
        [&](const SheetRowSink& sink) {
            for (const std::vector<SheetCell>& row : rows)
                sink(row);
        },
        created, [&](const QByteArray& piece) { bytes += piece; });
    return bytes;
}

void WriteWorkbook(const QString& sheetName, const QStringList& header,
                   const std::function<void(const SheetRowSink&)>& rows, const QDateTime& created,
                   const std::function<void(const QByteArray&)>& write) {
    const QTemporaryDir dir;
    if (!dir.isValid())
        throw OperationError(
            QStringLiteral("книга не записана: не удаётся создать временную папку"));
    const QString path = dir.filePath(QStringLiteral("sheet.xlsx"));
    const QByteArray encodedPath = QFile::encodeName(path);
    // The library keeps its own scratch files beside the workbook rather than in /tmp.
    QByteArray scratch = QFile::encodeName(dir.path());
    lxw_workbook_options options{};
    options.tmpdir = scratch.data();
    // Each row goes to the scratch file once the next one begins, its texts inline in its
    // cells rather than in a table of shared strings kept to the end: the library holds a row,
    // not the sheet.
    options.constant_memory = LXW_TRUE;
    Workbook workbook(workbook_new_opt(encodedPath.constData(), &options));
    if (!workbook)
        throw OperationError(QStringLiteral("книга не записана: не хватает памяти"));
    if (created.isValid()) {
        lxw_doc_properties properties{};
        properties.created = static_cast<time_t>(created.toSecsSinceEpoch());
        if (workbook_set_properties(workbook.get(), &properties) != LXW_NO_ERROR)
            throw OperationError(QStringLiteral("книга не записана: не хватает памяти"));
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), sheetName.toUtf8().constData());
    lxw_format* text = workbook_add_format(workbook.get());
    lxw_format* bold = workbook_add_format(workbook.get());
    lxw_format* whole = workbook_add_format(workbook.get());
    if (!sheet || !text || !bold || !whole)
        throw OperationError(QStringLiteral("книга не записана: не хватает памяти"));
    // The built-in formats every spreadsheet knows: 49 is text ("@"), 1 a whole number ("0").
    format_set_num_format_index(text, 49);
    format_set_num_format_index(bold, 49);
    format_set_bold(bold);
    format_set_num_format_index(whole, 1);
    // The styles numbered as the sheet's columns, header and numbers first use them when the
    // sheet is kept whole to the end: text 1, bold 2, whole numbers 3, whatever order the rows
    // now go out in.
    for (lxw_format* format : {text, bold, whole})
        if (lxw_format_get_xf_index(format) < 0)
            throw OperationError(QStringLiteral("книга не записана: не хватает памяти"));

    std::vector<double> widths(header.size(), 0.0);
    for (qsizetype c = 0; c < header.size(); ++c) {
        Check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c),
                                     CellBytes(header[c]).constData(), bold),
              0);
        widths[c] = TextWidth(header[c]);
    }
    // Each row goes to the library as it comes, in the sheet's order, as the scratch file
    // takes rows.
    std::size_t r = 0;
    rows([&](const std::vector<SheetCell>& cells) {
        if (r + 1 >= LXW_ROW_MAX)
            Refuse(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE, 0);
        const auto row = static_cast<lxw_row_t>(++r);
        for (size_t c = 0; c < cells.size(); ++c) {
            const SheetCell& cell = cells[c];
            const auto column = static_cast<lxw_col_t>(c);
            if (cell.number) {
                Check(worksheet_write_number(sheet, row, column, cell.text.toDouble(), whole),
                      static_cast<int>(row));
            } else if (cell.text.isEmpty()) {
                // A blank with the text format keeps the column's cells typed as text for
                // what the user types into it later.
                Check(worksheet_write_blank(sheet, row, column, text), static_cast<int>(row));
            } else {
                Check(worksheet_write_string(sheet, row, column, CellBytes(cell.text).constData(),
                                             text),
                      static_cast<int>(row));
            }
            if (c < widths.size())
                widths[c] = std::max(widths[c], TextWidth(cell.text));
        }
    });
    for (size_t c = 0; c < widths.size(); ++c)
        Check(worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                   std::min(widths[c], static_cast<double>(kWidestColumn)), text),
              0);
    worksheet_freeze_panes(sheet, 1, 0);

    const lxw_error closed = workbook_close(workbook.release());
    if (closed != LXW_NO_ERROR)
        Refuse(closed, 0);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw OperationError(
            QStringLiteral("книга не записана: не удаётся прочитать временный файл"));
    // Given on a piece at a time: the workbook of a large catalogue is not held whole.
    constexpr qint64 kPiece = qint64{1} << 20;
    for (QByteArray piece = file.read(kPiece); !piece.isEmpty(); piece = file.read(kPiece))
        write(piece);
    if (file.error() != QFileDevice::NoError)
        throw OperationError(
            QStringLiteral("книга не записана: не удаётся прочитать временный файл"));
}
