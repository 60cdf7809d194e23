/*
 * Pins how IniOutline divides INI bytes into lines and sections and how it finds a value by name.
 * Lines are walked with First, After and Past, sections and their lines with ForEachSection and
 * ForEachBodyLine, and ValueOf looks a key up by section and name. Most expectations are written
 * out, while one test takes IniStore, reading the same bytes from disk, as the measure. The last
 * two tests turn to encodings: what DetectEncoding says of sample bytes, and how names match in
 * UTF-16LE and Windows-1251.
 */
#include "inioutline.h"

#include "ansicodec.h"
#include "inistore.h"

#include <QFile>
#include <QStringEncoder>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each line shown as its number, a kind letter (H header, K key, - other) and the name.
QStringList Shape(const IniOutline& outline) {
    QStringList shape;
    // Past ends the walk, not an empty line: blank lines are lines of their own and come up in the
    // shape.
    for (IniOutline::Line line = outline.First(); !outline.Past(line); line = outline.After(line)) {
        // Finding the number from the line's start must agree with the number the line itself
        // carries.
        EXPECT_EQ(outline.LineNumberAt(line.start), line.number);
        QString entry = QString::number(line.number);
        if (line.kind == IniOutline::Kind::Header)
            entry += QStringLiteral(" H");
        else if (line.kind == IniOutline::Kind::Key)
            entry += QStringLiteral(" K ") + outline.Name(line) + u'=' + outline.Value(line);
        else
            entry += QStringLiteral(" - ") + outline.Text(line);
        shape.append(entry);
    }
    return shape;
}

} // namespace

TEST(IniOutline, SplitsAndClassifiesLinesAsTheStoreReadsThem) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList shape;
    };
    const Case cases[] = {
        {"CR LF, LF and lone CR end lines",
         "a=1\rb=2\n\r\nc",
         {"1 K a=1", "2 K b=2", "3 - ", "4 - c"}},
        {"LF CR is two line ends", "a=1\n\rb=2", {"1 K a=1", "2 - ", "3 K b=2"}},
        {"key name trimmed, value kept", " key \t= v =w \r\n", {"1 K key= v =w "}},
        {"comment with equals", "; a=b\r\n  ;c=d\r\n", {"1 - ; a=b", "2 -   ;c=d"}},
        {"equals after a semicolon inside", "a;b=c\r\n", {"1 K a;b=c"}},
        {"header with blanks and no close", "  [ x ]  \r\n[y\r\n", {"1 H", "2 H"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shape(IniOutline(c.bytes)), c.shape) << c.name;
}

TEST(IniOutline, FirstSectionAndFirstKeyOfANameCount) {
    // The two section names differ in case and blanks alone, and so do the keys Name and NAME in
    // case, so names have to be trimmed and folded before a repeat can be seen.
    const IniOutline outline("pre=1\r\n[ Item1 ]\r\nName=a\r\nNAME=b\r\n[item1]\r\nname=c\r\n"
                             "qnt=5\r\n");
    std::vector<IniOutline::Section> sections;
    outline.ForEachSection([&](const IniOutline::Section& s) { sections.push_back(s); });
    ASSERT_EQ(sections.size(), 2u);
    // The name keeps the case it was written in and loses the blanks inside the brackets.
    EXPECT_EQ(outline.SectionName(sections[0]), QStringLiteral("Item1"));
    EXPECT_TRUE(outline.Counts(sections[0]));
    EXPECT_FALSE(outline.Counts(sections[1]));
    // From a repeated section this leads to the one whose keys are read.
    EXPECT_EQ(outline.FirstOfName(sections[1]), sections[0]);
    EXPECT_EQ(outline.After(outline.First()).start, outline.FirstHeader())
        << "one line before the first header";
    EXPECT_EQ(outline.ValueOf(u"ITEM1", u"name"), QStringLiteral("a"));
    // isNull is asked because Qt's == holds a null string and an empty one equal, and absent has
    // to differ from empty here.
    EXPECT_TRUE(outline.ValueOf(u"item1", u"qnt").isNull()) << "keys of a second copy are unseen";
    EXPECT_TRUE(outline.ValueOf(u"", u"pre").isNull()) << "keys before any header are unseen";
}

TEST(IniOutline, ReadsEveryKeyTheStoreReads) {
    QFile fixture(QStringLiteral(FIXTURES_DIR "/windows-written.ini"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray bytes = fixture.readAll();
    const IniOutline outline(bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath("itembase.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The outline works on bytes in memory and the store on a file, so the bytes are copied out
    // unchanged for both to read the same.
    file.write(bytes);
    file.close();
    const IniStore store(path);
    int keys = 0;
    outline.ForEachSection([&](const IniOutline::Section& section) {
        const QString sectionName = outline.SectionName(section);
        outline.ForEachBodyLine(section, [&](const IniOutline::Line& line) {
            if (line.kind != IniOutline::Kind::Key)
                return;
            const QString name = outline.Name(line);
            // Both sides are asked by name, so a repeated key compares the value that counts and
            // not this line's own. The default <absent> keeps a key the store misses from passing
            // as an empty value.
            EXPECT_EQ(outline.ValueOf(sectionName, name),
                      store.ReadString(sectionName, name, QStringLiteral("<absent>")))
                << sectionName.toStdString() << "/" << name.toStdString();
            ++keys;
        });
    });
    // An outline that found no sections would compare nothing and pass, hence a least number of
    // keys.
    EXPECT_GT(keys, 10);
}

TEST(IniOutline, TellsTheEncoding) {
    struct Case {
        const char* name;
        QByteArray bytes;
        TextEncoding encoding;
    };
    // ASCII bytes are the same in both encodings and count as Windows-1251. A single byte out of
    // place turns the whole text into Windows-1251: E8 opens a three-byte sequence in UTF-8, and
    // the text ends there. The UTF-16 bytes are given with their length, 6, because a plain C
    // string would stop at the zero after q.
    const Case cases[] = {
        {"ASCII only", "[global]\r\nqnt=1\r\n", TextEncoding::Windows1251},
        {"Windows-1251 Cyrillic", ToAnsi(u"name=Меч и щит"), TextEncoding::Windows1251},
        {"UTF-8 Cyrillic", QStringLiteral("name=Меч и щит").toUtf8(), TextEncoding::Utf8},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBFqnt=1", TextEncoding::Utf8WithBom},
        {"UTF-16 little-endian", QByteArray("\xFF\xFEq\0=\0", 6), TextEncoding::Utf16LE},
        {"UTF-8 broken by one 1251 byte", QStringLiteral("Меч").toUtf8() + "\xE8",
         TextEncoding::Windows1251},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetectEncoding(c.bytes), c.encoding) << c.name;
    // The encoding found is also the one values are decoded with, even where no byte-order mark
    // tells it.
    EXPECT_EQ(IniOutline(QStringLiteral("[item1]\nname=Меч").toUtf8()).ValueOf(u"item1", u"name"),
              QStringLiteral("Меч"));
}

TEST(IniOutline, MatchesNamesAsTheStoreDoesInEachEncoding) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char16_t* section;
        const char16_t* key;
        QString expected; // null: absent
    };
    QStringEncoder utf16(QStringConverter::Utf16LE);
    // The encoder writes no byte-order mark unless asked to, so the mark is put in front by hand.
    const QByteArray utf16File =
        QByteArray("\xFF\xFE") + QByteArray(utf16(u"[ÄÖ]\r\nΣΩ=1\r\n[Жук]\r\nКлюч=2\r\n"));
    // Looked-up names are trimmed and folded like those on disk. A CR LF in them is one blank, so
    // c\r\nd finds "c d", while LF CR is two and finds [a  b] with its two blanks. A name of line
    // breaks alone trims to nothing and finds the section whose header is a bare [.
    const Case cases[] = {
        {"UTF-16: Latin-1 capitals fold", utf16File, u"äö", u"σω", QStringLiteral("1")},
        {"UTF-16: Cyrillic folds", utf16File, u"жУК", u"ключ", QStringLiteral("2")},
        {"Windows-1251: Cyrillic folds", ToAnsi(u"[Жук]\r\nКлюч=2\r\n"), u"жук", u"КЛЮЧ",
         QStringLiteral("2")},
        {"Windows-1251: blanks around a looked-up name", ToAnsi(u"[a]\r\nb=3\r\n"), u" A\t", u" B ",
         QStringLiteral("3")},
        // A line break cannot stand in a name on disk: in a looked-up name it reads as a blank.
        {"a looked-up name of line breaks alone", ToAnsi(u"[\r\nx=4\r\n[a b]\r\nc d=5\r\n"),
         u"\r\n\n", u"x", QStringLiteral("4")},
        {"line breaks inside looked-up names", ToAnsi(u"[\r\nx=4\r\n[a b]\r\nc d=5\r\n"), u"a\nb",
         u"c\r\nd", QStringLiteral("5")},
        {"a CR and an LF are two blanks", ToAnsi(u"[a  b]\r\nc=6\r\n"), u"a\n\rb", u"c",
         QStringLiteral("6")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IniOutline(c.bytes).ValueOf(c.section, c.key), c.expected) << c.name;
}
