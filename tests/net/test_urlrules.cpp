#include "urlrules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct MaskCase {
    const char* name;
    QString url;
    QString shown;
};

void PrintTo(const MaskCase& mask, std::ostream* out) {
    *out << mask.name;
}

const MaskCase kMasks[] = {
    {"Password", "http://user:secret@host/x", "http://user:***@host/x"},
    {"PasswordBeforePort", "https://user:secret@host:8443/x?y=1",
     "https://user:***@host:8443/x?y=1"},
    {"PasswordHoldingColon", "ftp://user:se:cret@host/f", "ftp://user:***@host/f"},
    {"PasswordHoldingEncodedAt", "http://user:se%40cret@host/", "http://user:***@host/"},
    {"CyrillicPassword", "http://user:\u043F\u0430\u0440\u043E\u043B\u044C@host/",
     "http://user:***@host/"},
    {"UpperCaseKeptAsGiven", "HTTP://User:Secret@Host", "HTTP://User:***@Host"},
    {"AtSignInFragment", "http://user:secret@host/x#a@b", "http://user:***@host/x#a@b"},
    {"NoScheme", "user:secret@host/x", "user:***@host/x"},
    {"EmptyPassword", "http://user:@host/x", "http://user:@host/x"},
    {"UserOnly", "http://user@host/x", "http://user@host/x"},
    {"NoUserInfo", "http://host/x?y=1", "http://host/x?y=1"},
    {"AtSignInPath", "http://host/a@b", "http://host/a@b"},
    {"LocalFile", "file:///tmp/a@b.ini", "file:///tmp/a@b.ini"},
    {"Empty", "", ""},
    {"UnparsableWithoutAt", "http://[host", "http://[host"},
    {"UnparsableRawAtInPassword", "http://user:se@cret@host/x", "http://***@host/x"},
    {"UnparsablePort", "http://user:secret@host:99999/x", "http://***@host:99999/x"},
    {"UnparsableSpace", "http://user:se cret@host/x", "http://***@host/x"},
    {"UnparsableWithoutScheme", "user:se cret@host", "***@host"},
};

class MaskUrlPasswordTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskUrlPasswordTest, ShowsUrlWithoutPassword) {
    EXPECT_EQ(MaskUrlPassword(GetParam().url).toStdString(), GetParam().shown.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Urls, MaskUrlPasswordTest, ::testing::ValuesIn(kMasks),
                         [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    QString given;
    QString expected;
};

void PrintTo(const TextCase& text, std::ostream* out) {
    *out << text.name;
}

const TextCase kEndBlanks[] = {
    {"NoBlanks", "http://h/c.ini", "http://h/c.ini"},
    {"TrailingBlankOfAPaste", "http://h/c.ini ", "http://h/c.ini"},
    {"BlanksAndTabsAtBothEnds", " \t http://h/c.ini\t ", "http://h/c.ini"},
    {"InnerBlanksKept", " http://h/my catalogue.ini ", "http://h/my catalogue.ini"},
    {"OnlyBlanks", " \t ", ""},
    {"OtherWhiteSpaceKept", "\nhttp://h/c.ini\r", "\nhttp://h/c.ini\r"},
    {"Empty", "", ""},
};

class WithoutEndBlanksTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(WithoutEndBlanksTest, DropsBlanksAndTabsAtTheEnds) {
    EXPECT_EQ(WithoutEndBlanks(GetParam().given).toStdString(), GetParam().expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Addresses, WithoutEndBlanksTest, ::testing::ValuesIn(kEndBlanks),
                         [](const auto& info) { return std::string(info.param.name); });

const TextCase kSentForms[] = {
    {"PlainAddress", "http://h/c.ini", "http://h/c.ini"},
    {"BlanksBecomePercent20", "http://h/my catalogue.ini", "http://h/my%20catalogue.ini"},
    {"CyrillicAsUtf8", "file:///tmp/\u043A.ini", "file:///tmp/\xD0\xBA.ini"},
    {"EncodedTextLeftAlone", "http://h/a%20b", "http://h/a%20b"},
};

class SentFormTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(SentFormTest, IsUtf8WithBlanksEncoded) {
    EXPECT_EQ(SentForm(GetParam().given).toStdString(), GetParam().expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Addresses, SentFormTest, ::testing::ValuesIn(kSentForms),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
