#pragma once

#include "csv.h"

#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringDecoder>
#include <QStringView>

// The records of a CSV text one at a time; the one reading of CSV (ParseCsv reads through it).
// A UTF-8 text is decoded a piece of about a megabyte at a time, each piece ending after a
// line feed (which no UTF-8 sequence holds), so that a large file is never held decoded whole
// nor as all of its records. A text with lone carriage returns for line ends is one piece.
class CsvReader {
public:
    // bytes (without a byte-order mark of its own; a mark at the start is dropped as a decoder
    // drops it) must outlive the reader.
    CsvReader(QByteArrayView bytes, QChar separator);
    // A text already decoded, which must outlive the reader.
    CsvReader(QStringView text, QChar separator);

    // The next record that is not blank; false after the last. Throws OperationError naming
    // the row of a quote left open or of text after a closing quote.
    bool Next(CsvRecord& record);

private:
    bool Current(QChar& c);
    bool Fill();

    QByteArrayView bytes_;
    qsizetype consumed_ = 0;
    QStringDecoder decoder_{QStringDecoder::Utf8};
    QString decoded_; // the piece of bytes_ being read
    QStringView text_;
    qsizetype i_ = 0;
    QChar separator_;
    int row_ = 1;
};
