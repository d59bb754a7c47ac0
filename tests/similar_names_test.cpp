// Which names the combined run takes for the same person's, spelt another
// way: the rules of `similar name`, each at its edge, on the program's own
// forms of stored names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "finder/forms.h"
#include "finder/similar_names.h"
#include "platform/platform.h"

namespace {

struct NamePair {
    const char* code_page;
    std::string a, b;
    bool close;
};

// Code page 932: ソ is 83 5C, ゼ 83 5B, 日 93 FA, 英 89 70: a second byte may
// be a sign or a letter of ASCII.
const std::string SONY = "\x83\x5C\x83\x6A\x81\x5B", ZENY = "\x83\x5B\x83\x6A\x81\x5B";
const std::string DESU = "\x82\xC5\x82\xB7";
const std::string NIHONGO = "\x93\xFA\x96\x7B\x8C\xEA", EIHONGO = "\x89\x70\x96\x7B\x8C\xEA";

const NamePair PAIRS[] = {
    // One edit, from 5 letters (digits count, blanks do not).
    {"437", "Ann Lee", "Anne Lee", true},
    {"437", "Ann Lee", "Dan Lee", false},
    {"437", "Bo Li", "Bo Lu", false},
    {"437", "Bo Lin", "Bo Lim", true},
    {"437", "Bo Li", "Bo Lin", false},
    {"437", "Bo Lin", "Bo Lina", true},
    {"437", "Jon Smith", "John Smith", true},
    {"437", "john smith", "JOHN SMYTH", true},
    {"437", "Jhon Smith", "John Smith", true},
    {"437", "oJhn Smith", "John Smith", true},
    {"437", "John Smiht", "John Smith", true},
    {"437", "Jhon Smiht", "John Smith", false},
    {"437", "Bobby1", "Bobby2", true},
    {"437", "Bob 1", "Bob 2", false},
    {"437", "User 12345", "User 12354", true},
    // Two edits, from 12 letters.
    {"437", "Maria Garcia", "Mario Garcio", false},
    {"437", "Marian Garcia", "Marion Garcio", true},
    {"437", "Marian Garcia", "Marian Garcai", true},
    {"437", "Marian Garcia", "Maryan Garsia", true},
    {"437", "Marian Garcia", "Morion Garcio", false},
    {"437", "Marian Garcia", "Marian Gar", false},
    {"437", "Marian Garcia", "Marian Garc", false},
    // Two swaps, or a swap and then a letter put between the two swapped:
    // each two edits.
    {"437", "Marian Garcia", "aMrian Gracia", true},
    {"437", "Maximilian Kolbe", "Maximilian Kobxle", true},
    {"437", "Annie oJhnson", "Annie Jeohnson", true},
    {"437", "Maximilian Kolbe", "Maximilian Kbxle", false},
    {"437", "Maximilian Kolbe", "Maximilian Kboxle", false},
    // The same words in another order, at any length.
    {"437", "Smith John", "John Smith", true},
    {"437", "Smith, John", "John Smith", true},
    {"437", "Li Bo", "Bo Li", true},
    {"437", "Mary Ann Smith", "Smith Mary Ann", true},
    {"437", "Ann Mary Smith", "Mary Ann Smith", true},
    {"437", "Mary Ann Smith", "Smith Ann", false},
    {"437", "Li Bo Bo", "Bo Li Li", false},
    // A first word given as its initial, the other words the same.
    {"437", "J Smith", "John Smith", true},
    {"437", "J. Smith", "John Smith", true},
    {"437", "John Smith", "J.Smith", true},
    {"437", "J. Q. Smith", "John Q. Smith", true},
    {"437", "JSmith", "John Smith", false},
    {"437", "K. Smith", "John Smith", false},
    {"437", "J. Smyth", "John Smith", false},
    {"437", "J", "John", false},
    {"437", "Smith J.", "Smith John", false},
    // The same form is the same name, not a similar one.
    {"437", "J. Smith", "J Smith", false},
    {"437", "John Smith", "JOHN SMITH", false},
    {"437", "JohnSmith", "John Smith", false},
    {"437", "", "Ann Lee", false},
    // A two-byte character is one letter: three of them are too few, and
    // one changed in both its bytes is one edit.
    {"932", SONY, ZENY, false},
    {"932", NIHONGO + DESU, EIHONGO + DESU, true},
    {"932", NIHONGO + DESU, EIHONGO + "X" + DESU, false},
    {"932", SONY + " " + NIHONGO, NIHONGO + " " + SONY, true},
};

bool Close(const std::string& a, const std::string& b) {
    Form form_a = FormOf(NAME, a), form_b = FormOf(NAME, b);
    return NamesAreClose(NameForm{form_a.View(), ShapeOf(form_a.View(), WordStarts(a))},
                         NameForm{form_b.View(), ShapeOf(form_b.View(), WordStarts(b))});
}

TEST(SimilarNames, EachRuleAtItsEdge) {
    for (const NamePair& pair : PAIRS) {
        setenv("VARNOK_CODEPAGE", pair.code_page, 1);
        ASSERT_TRUE(PlatformSetUpConsole());
        EXPECT_EQ(Close(pair.a, pair.b), pair.close) << "'" << pair.a << "' and '" << pair.b << "', code page " << pair.code_page;
        EXPECT_EQ(Close(pair.b, pair.a), pair.close) << "'" << pair.b << "' and '" << pair.a << "', code page " << pair.code_page;
    }
    unsetenv("VARNOK_CODEPAGE");
}

TEST(SimilarNames, WordsBeginAfterBlanksAndSigns) {
    ASSERT_TRUE(PlatformSetUpConsole());
    EXPECT_EQ(WordStarts("J. Smith"), 0b11u);
    EXPECT_EQ(WordStarts("  Mary-Ann O'Neil"), 0b1'1001'0001u);
    EXPECT_EQ(WordStarts("JohnSmith"), 1u);
    EXPECT_EQ(WordStarts(". ,"), 0u);
}

}  // namespace
