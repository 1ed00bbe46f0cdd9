/*
 * Checks terminalText against input and expected-output pairs, and prints the expected string when
 * a case fails.
 */
#include "base/terminaltext.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalText, ControlCharactersAndStrayBytesAreEscapedTextIsNot) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"plain /photos/a b.jpg", "plain /photos/a b.jpg"},
        {"line\nbreak.jpg", "line\\nbreak.jpg"},
        {"cr\rtab\t.jpg", "cr\\rtab\\t.jpg"},
        {"red\x1b[31m.jpg", "red\\e[31m.jpg"},
        {std::string("nul\0.jpg", 8), "nul\\x00.jpg"},
        {"bell\x07" "del\x7f", "bell\\x07del\\x7F"},
        {"latin1 \xC4rger.jpg", "latin1 \\xC4rger.jpg"},
        {"csi \xC2\x9B" "2J", "csi \\u009B2J"},                       // C1 control, as UTF-8
        {"\xE5\x86\x99\xE7\x9C\x9F \xF0\x9F\x93\xB7.jpg", "\xE5\x86\x99\xE7\x9C\x9F \xF0\x9F\x93\xB7.jpg"},
        {"cut \xE5\x86", "cut \\xE5\\x86"},                           // a character cut short
        {"back\\slash", "back\\slash"},
    };
    for (const Case& c : cases) EXPECT_EQ(terminalText(c.in), c.out) << c.out;
}

}  // namespace
