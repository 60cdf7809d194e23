#include "inidocument.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// Sections named by a stem and a number are kept by number, every other name hashed; the
// document must answer alike whichever way a name is kept. Each section of these texts holds a
// key v whose value tells which copy a lookup found.

namespace {

IniDocument DocumentOf(const std::string& text) {
    return IniDocument(SharedText(QByteArray::fromStdString(text)), HeldEncoding::Ansi);
}

// The value of v in the section a folded name finds, "(none)" when no section is found.
std::string FoundValue(const IniDocument& doc, const std::string& folded) {
    const std::optional<std::uint32_t> section = doc.Find(folded);
    if (!section)
        return "(none)";
    const std::optional<size_t> line = doc.FindKey(*section, "v");
    return line ? std::string(IniDocument::ValueAt(doc.Lines(*section), *line)) : "(no key)";
}

// The document brought to its own rewrite, as a save brings it.
void Rebase(IniDocument& doc) {
    const IniDocument::Rewrite rewrite = doc.Rewritten();
    QByteArray written;
    for (const std::string_view piece : doc.Pieces(rewrite))
        written.append(piece.data(), static_cast<qsizetype>(piece.size()));
    doc.Rebase(SharedText(written), rewrite);
}

struct Expected {
    std::vector<std::pair<std::string, std::string>> found; // folded name, value of v
    size_t count;
    std::vector<std::pair<std::string, std::vector<int>>> numbers; // by folded prefix
};

void ExpectAnswers(const IniDocument& doc, const Expected& expected, const std::string& where) {
    for (const auto& [name, value] : expected.found)
        EXPECT_EQ(FoundValue(doc, name), value) << where << ", section " << name;
    EXPECT_EQ(doc.SectionCount(), expected.count) << where;
    for (const auto& [prefix, numbers] : expected.numbers) {
        EXPECT_EQ(doc.SectionNumbers(prefix), numbers) << where << ", prefix " << prefix;
        EXPECT_EQ(doc.HighestSectionNumber(prefix), numbers.empty() ? -1 : numbers.back())
            << where << ", prefix " << prefix;
    }
}

} // namespace

TEST(SectionTableTest, NumberedNamesAreFoundAsEveryOtherName) {
    struct Case {
        const char* name;
        std::string text;
        Expected expected;
    };
    const Case cases[] = {
        {"the first copy of a numbered section counts, in any case",
         "[item1]\nv=a\n[item2]\nv=b\n[item1]\nv=c\n[ITEM2]\nv=d\n",
         {{{"item1", "a"}, {"item2", "b"}, {"item3", "(none)"}}, 2, {{"item", {1, 2}}}}},
        {"names with the stem that are no number are names of their own",
         "[item1]\nv=a\n[item01]\nv=b\n[item+1]\nv=c\n[ITEM5]\nv=d\n[item]\nv=e\n"
         "[item2147483648]\nv=f\n[item2147483647]\nv=g\n[item5]\nv=h\n[item-1]\nv=i\n",
         {{{"item1", "a"},
           {"item01", "b"},
           {"item+1", "c"},
           {"item5", "d"},
           {"item", "e"},
           {"item2147483648", "f"},
           {"item2147483647", "g"},
           {"item-1", "i"},
           {"item0", "(none)"}},
          8,
          {{"item", {1, 5, 2147483647}}, {"item0", {1}}, {"item2", {147483647, 147483648}}}}},
        {"a number at or beyond the bound is found as well",
         "[item4095]\nv=a\n[item4096]\nv=b\n[item4096]\nv=c\n[item999999]\nv=d\n[Item4095]\nv=e\n",
         {{{"item4095", "a"}, {"item4096", "b"}, {"item999999", "d"}, {"item4097", "(none)"}},
          3,
          {{"item", {4095, 4096, 999999}}}}},
        {"the first numbered name is of another stem",
         "[x1]\nv=a\n[item1]\nv=b\n[item2]\nv=c\n[item1]\nv=d\n[x1]\nv=e\n[X2]\nv=f\n",
         {{{"x1", "a"}, {"item1", "b"}, {"item2", "c"}, {"x2", "f"}},
          4,
          {{"item", {1, 2}}, {"x", {1, 2}}}}},
        {"names before the first numbered one",
         "[global]\nv=a\n[item]\nv=b\n[item7]\nv=c\n[5]\nv=d\n[item7]\nv=e\n",
         {{{"global", "a"}, {"item", "b"}, {"item7", "c"}, {"5", "d"}},
          4,
          {{"item", {7}}, {"", {5}}}}},
        {"a stem of nothing: names that are a number",
         "[7]\nv=a\n[item3]\nv=b\n[07]\nv=c\n[7]\nv=d\n",
         {{{"7", "a"}, {"07", "c"}, {"item3", "b"}}, 3, {{"", {7}}, {"item", {3}}}}},
        {"a Windows-1251 stem is folded before its number is read",
         "[\xC6"
         "1]\nv=a\n[\xE6"
         "1]\nv=b\n[\xE6"
         "2]\nv=c\n",
         {{{"\xE6"
            "1",
            "a"},
           {"\xE6"
            "2",
            "c"}},
          2,
          {{"\xE6", {1, 2}}}}},
    };
    for (const Case& c : cases)
        ExpectAnswers(DocumentOf(c.text), c.expected, c.name);
}

// Sections erased and added, numbered below the bound and beyond it, across saves that make the
// text large enough for the bound to pass a number that was hashed.
TEST(SectionTableTest, SectionsComeAndGoAcrossSaves) {
    IniDocument doc = DocumentOf("[global]\nv=g\n[item1]\nv=a\n[item2]\nv=b\n[item2]\nv=b2\n"
                                 "[item5000]\nv=e\n");
    EXPECT_TRUE(doc.EraseSection("item2"));
    EXPECT_FALSE(doc.EraseSection("item2"));
    ExpectAnswers(doc, {{{"item2", "(none)"}}, 3, {{"item", {1, 5000}}}}, "item2 erased");
    EXPECT_TRUE(doc.WriteValue(u"item2", u"v", u"c"));
    EXPECT_TRUE(doc.WriteValue(u"ITEM3", u"v", u"d"));
    EXPECT_TRUE(doc.WriteValue(u"item6000", u"v", u"f"));
    EXPECT_FALSE(doc.WriteValue(u"item5000", u"v", u"e2"));
    // Some 100 KB more: the bound passes 5000 and 6000.
    EXPECT_TRUE(doc.WriteValue(u"pad", u"v", QString(100'000, QChar(u'x'))));
    const Expected added = {
        {{"item1", "a"}, {"item2", "c"}, {"item3", "d"}, {"item5000", "e2"}, {"item6000", "f"}},
        7,
        {{"item", {1, 2, 3, 5000, 6000}}}};
    ExpectAnswers(doc, added, "sections added");
    Rebase(doc);
    ExpectAnswers(doc, added, "sections added, saved");

    EXPECT_TRUE(doc.EraseSection("item5000"));
    EXPECT_FALSE(doc.WriteValue(u"item6000", u"v", u"g"));
    EXPECT_TRUE(doc.WriteValue(u"item5000", u"v", u"h"));
    EXPECT_TRUE(doc.EraseSection("item1"));
    const Expected changed = {
        {{"item1", "(none)"}, {"item5000", "h"}, {"item6000", "g"}, {"global", "g"}},
        6,
        {{"item", {2, 3, 5000, 6000}}}};
    ExpectAnswers(doc, changed, "sections changed");
    Rebase(doc);
    ExpectAnswers(doc, changed, "sections changed, saved");
    EXPECT_EQ(doc.Serialize().count("[item5000]"), 1);
    EXPECT_EQ(doc.Serialize().count("[item6000]"), 1);
}
