#pragma once

#include "operationerror.h"

#include <QString>

#include <cstdint>

// The download's failure when the catalogue is larger than the client takes. Its text is the
// download's usual one, "Error downloading URL: <url>", with Reason() on a line of its own.
class OversizedDownload : public OperationError {
public:
    // limit: the bound the body went over; announcedLength: its length as known before it came,
    // -1 when it was not.
    OversizedDownload(const QString& failure, std::int64_t limit, std::int64_t announcedLength);

    // Why, in the user's words: "Каталог на сервере больше 1 ГиБ (его размер 1,5 ГиБ), такой
    // каталог программа не загружает.", without the parenthesis when no length was known. Sizes
    // are given in binary units to a tenth at most, the bound rounded down and the length up,
    // so that the length never reads as the bound or less.
    const QString& Reason() const { return reason_; }

private:
    OversizedDownload(const QString& failure, const QString& reason);

    QString reason_;
};
