/*
 * Splits CSV into records by pulling one character at a time through Current, which has Fill
 * decode the next piece when the present one runs out. Text given already decoded leaves bytes_
 * empty, so Fill fails at its end and the same loop serves both sources. Next keeps its state in
 * local variables, so a record may run on over several pieces.
 */
#include "csvreader.h"

#include "operationerror.h"

#include <algorithm>

namespace {

constexpr qsizetype kPiece = qsizetype{1} << 20;

} // namespace

CsvReader::CsvReader(QByteArrayView bytes, QChar separator)
    : bytes_(bytes), separator_(separator) {}

CsvReader::CsvReader(QStringView text, QChar separator) : text_(text), separator_(separator) {}

bool CsvReader::Fill() {
    if (consumed_ >= bytes_.size())
        return false;
    qsizetype end = std::min(bytes_.size(), consumed_ + kPiece);
    if (end < bytes_.size()) {
        // The search starts at the piece's last byte, so a piece that already ends in a line feed
        // is not lengthened. Without a further line feed, the piece takes all the rest.
        const qsizetype lineFeed = bytes_.indexOf('\n', end - 1);
        end = lineFeed < 0 ? bytes_.size() : lineFeed + 1;
    }
    decoded_ = decoder_(bytes_.sliced(consumed_, end - consumed_));
    // text_ views decoded_, so each Fill ends the life of earlier views; Next copies characters
    // into field before it asks for more.
    text_ = decoded_;
    consumed_ = end;
    i_ = 0;
    return true;
}

bool CsvReader::Current(QChar& c) {
    // A loop, since a piece may decode to no characters, as one holding only a byte-order mark
    // does.
    while (i_ >= text_.size())
        if (!Fill())
            return false;
    c = text_[i_];
    return true;
}

bool CsvReader::Next(CsvRecord& out) {
    for (;;) {
        CsvRecord record{row_, {}};
        QString field;
        bool fieldStarted = false; // the record has text, a separator or a quoted field
        bool atEnd = false;
        for (;;) {
            QChar c;
            if (!Current(c)) {
                atEnd = true;
                break;
            }
            // A quote opens a quoted field only while the field is empty; in a"b it is plain text.
            if (c == u'"' && field.isEmpty()) {
                // The row is kept for the message, as the missing quote is noticed only at the end
                // of the text.
                const int startRow = record.row;
                ++i_;
                for (;;) {
                    QChar q;
                    if (!Current(q))
                        throw OperationError(
                            QStringLiteral("строка %1: кавычка не закрыта").arg(startRow));
                    ++i_;
                    if (q == u'"') {
                        QChar next;
                        if (Current(next) && next == u'"') {
                            field.append(u'"');
                            ++i_;
                            continue;
                        }
                        break;
                    }
                    // The quoted text up to the next quote in this piece goes in at once.
                    const qsizetype quote = text_.indexOf(u'"', i_);
                    const qsizetype end = quote < 0 ? text_.size() : quote;
                    field.append(q);
                    field.append(text_.sliced(i_, end - i_));
                    i_ = end;
                }
                fieldStarted = true;
                QChar next;
                if (Current(next) && next != separator_ && next != u'\r' && next != u'\n')
                    throw OperationError(
                        QStringLiteral("строка %1: после закрывающей кавычки идёт текст")
                            .arg(record.row));
                // The separator or line end after the closing quote is handled by the next turn,
                // which also stores the field.
                continue;
            }
            ++i_;
            if (c == separator_) {
                record.fields.append(field);
                field.clear();
                fieldStarted = true;
            } else if (c == u'\r' || c == u'\n') {
                QChar next;
                if (c == u'\r' && Current(next) && next == u'\n')
                    ++i_;
                break;
            } else {
                // A quote within a field that has begun is text: the field runs on to the
                // next separator or line end in this piece, and goes in at once.
                qsizetype end = i_;
                while (end < text_.size() && text_[end] != separator_ && text_[end] != u'\r' &&
                       text_[end] != u'\n')
                    ++end;
                field.append(c);
                field.append(text_.sliced(i_, end - i_));
                i_ = end;
            }
        }
        // Counted before the blank check, so skipped lines keep their numbers; line breaks inside
        // quotes do not count.
        ++row_;
        // A line of just "" is a record with one empty field, and "a," has two fields; a line with
        // nothing on it is skipped.
        if (fieldStarted || !field.isEmpty()) {
            record.fields.append(field);
            out = std::move(record);
            return true;
        }
        if (atEnd)
            return false;
    }
}
