#include "oversizeddownload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace {

// The bound and the length as the user reads them: the bound rounded down, the length up, so
// that a length over the bound never reads as the bound or less.
struct ReasonCase {
    const char* name;
    std::int64_t limit;
    std::int64_t announcedLength;
    const char* reason;
};

void PrintTo(const ReasonCase& reason, std::ostream* out) {
    *out << reason.name;
}

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

const ReasonCase kReasons[] = {
    {"LengthUnknown", kGiB, -1,
     "Каталог на сервере больше 1 ГиБ, такой каталог программа не загружает."},
    {"LengthInTenths", kGiB, kGiB * 3 / 2,
     "Каталог на сервере больше 1 ГиБ (его размер 1,5 ГиБ), такой каталог программа не "
     "загружает."},
    {"LengthJustOverTheBoundRoundsUp", kGiB, kGiB + 1,
     "Каталог на сервере больше 1 ГиБ (его размер 1,1 ГиБ), такой каталог программа не "
     "загружает."},
    {"LengthRoundingUpToWhole", kGiB, 2 * kGiB - 1,
     "Каталог на сервере больше 1 ГиБ (его размер 2 ГиБ), такой каталог программа не "
     "загружает."},
    {"BytesBelowAKibibyte", 1'000, 1'001,
     "Каталог на сервере больше 1000 Б (его размер 1001 Б), такой каталог программа не "
     "загружает."},
    {"KibibyteExactly", 1'023, 1'024,
     "Каталог на сервере больше 1023 Б (его размер 1 КиБ), такой каталог программа не "
     "загружает."},
    {"BoundRoundsDownLengthUp", 1'000'000, 1'000'001,
     "Каталог на сервере больше 976,5 КиБ (его размер 976,6 КиБ), такой каталог программа не "
     "загружает."},
    {"MebibytesAndTebibytes", 64 * 1024 * 1024, 5 * 1024 * kGiB,
     "Каталог на сервере больше 64 МиБ (его размер 5 ТиБ), такой каталог программа не "
     "загружает."},
    {"LargestLength", kGiB, std::numeric_limits<std::int64_t>::max(),
     "Каталог на сервере больше 1 ГиБ (его размер 8 ЭиБ), такой каталог программа не "
     "загружает."},
};

class OversizedReasonTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(OversizedReasonTest, SaysTheBoundAndTheLength) {
    const OversizedDownload error(QStringLiteral("Error downloading URL: http://example.org/c.ini"),
                                  GetParam().limit, GetParam().announcedLength);
    EXPECT_EQ(error.Reason().toStdString(), GetParam().reason);
    EXPECT_EQ(error.Text().toStdString(),
              std::string("Error downloading URL: http://example.org/c.ini\n") + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Reasons, OversizedReasonTest, ::testing::ValuesIn(kReasons),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
