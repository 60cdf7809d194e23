/*
 * Compares the codec with Qt's windows-1251 decoder in both directions, one byte at a time, then
 * checks what that comparison leaves out: byte 0x98, which the code page does not define, and
 * characters it cannot spell.
 */
#include "ansicodec.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

TEST(AnsiCodec, EveryDefinedByteMatchesTheSystemCodec) {
    QStringDecoder system("windows-1251");
    ASSERT_TRUE(system.isValid());
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == 0x98)
            continue;
        const QByteArray one(1, static_cast<char>(byte));
        const QString expected = system.decode(one);
        EXPECT_EQ(FromAnsi(one), expected) << "byte " << byte;
        EXPECT_EQ(ToAnsi(expected), one) << "byte " << byte;
    }
}

TEST(AnsiCodec, UndefinedByteSurvivesARoundTrip) {
    const QByteArray bytes("a\x98z");
    EXPECT_EQ(ToAnsi(FromAnsi(bytes)), bytes);
}

TEST(AnsiCodec, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    EXPECT_EQ(ToAnsi(QStringLiteral("Ёж 日本 €")), QByteArray("\xA8\xE6 ?? \x88"));
    // QString holds this character as two surrogates, yet one "?" is expected.
    EXPECT_EQ(ToAnsi(QString::fromUtf8("a\xF0\x9F\x97\xA1z")), QByteArray("a?z")); // one code point
}
