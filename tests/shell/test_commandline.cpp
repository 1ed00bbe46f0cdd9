/*
 * Tests how raw program arguments are split and parsed. ProgramArguments hands Qt only the part
 * before the first "--" and keeps everything after it. Once Qt has removed its own options, it
 * rebuilds the remaining list. argumentText and argumentBytes turn argument bytes into text and
 * back without loss. parseCommandLine turns the byte list into files, flags, unknown options and
 * an error message, and isQtOption tells Qt's own options apart from mistakes. Byte strings that
 * are not valid UTF-8 are used throughout to show that names survive unchanged.
 */
#include "shell/commandline.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Owns the strings and a parallel array of char pointers into their buffers, the shape main
// receives. The pointers stay valid because strings is not resized after construction.
struct Argv {
    explicit Argv(std::vector<std::string> args) : strings(std::move(args)) {
        for (auto& s : strings) pointers.push_back(s.data());
    }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// Builds the QByteArrayList that the parser functions take and return.
QByteArrayList bytes(std::initializer_list<const char*> args) {
    QByteArrayList out;
    for (const char* a : args) out << QByteArray(a);
    return out;
}

TEST(ProgramArguments, QtSeesOnlyWhatPrecedesTheDashes) {
    // Everything after the first "--" belongs to the program, including a second "--" and
    // "-reverse", which Qt would otherwise act on.
    Argv argv({"seamline", "-reverse", "a.jpg", "--", "-style=x.jpg", "-reverse", "--", "\xC4rger \xff.jpg"});
    ProgramArguments args(int(argv.pointers.size()), argv.pointers.data());
    // qtArgc counts the program name plus the two arguments before "--", and qtArgv ends with a
    // null entry at index 3.
    ASSERT_EQ(args.qtArgc(), 3);
    EXPECT_STREQ(args.qtArgv()[1], "-reverse");
    EXPECT_STREQ(args.qtArgv()[2], "a.jpg");
    EXPECT_EQ(args.qtArgv()[3], nullptr);
    // allArguments drops the program name but keeps the first "--" and everything after it.
    EXPECT_EQ(args.allArguments(), bytes({"-reverse", "a.jpg", "--", "-style=x.jpg", "-reverse", "--", "\xC4rger \xff.jpg"}));

    // QApplication takes "-reverse" out of its part, as it does.
    args.qtArgv()[1] = args.qtArgv()[2];
    args.qtArgv()[2] = nullptr;
    // qtArgc returns a reference, so the shrunken count reaches arguments(). arguments() then
    // leaves out "-reverse" but still reports the first "--".
    args.qtArgc() = 2;
    EXPECT_EQ(args.arguments(), bytes({"a.jpg", "--", "-style=x.jpg", "-reverse", "--", "\xC4rger \xff.jpg"}));
}

// What Qt took that names a photo is reported, so that it is not lost.
TEST(ProgramArguments, WithoutDashesEverythingGoesThroughQt) {
    Argv argv({"seamline", "a.jpg", "b.jpg"});
    ProgramArguments args(int(argv.pointers.size()), argv.pointers.data());
    // Without "--", Qt receives all three entries, and arguments() reports whatever Qt leaves.
    EXPECT_EQ(args.qtArgc(), 3);
    EXPECT_EQ(args.arguments(), bytes({"a.jpg", "b.jpg"}));
}

// Names in any encoding come out of the parser as the bytes that were given.
TEST(ArgumentText, RoundTripsAnyBytes) {
    // Covers valid UTF-8 and several malformed forms: stray bytes, a cut sequence, an overlong
    // form, an encoded surrogate, a code point past the Unicode range, and a valid character
    // followed by a cut one.
    for (const QByteArray& raw : {QByteArray("plain.jpg"), QByteArray("Ärger 写真 😀.jpg"), QByteArray("latin1 \xC4rger.jpg"),
                                  QByteArray("\xff\xfe"), QByteArray("cut \xE5\x86"), QByteArray("overlong \xC0\xAF"),
                                  QByteArray("surrogate \xED\xB2\x80"), QByteArray("\xF4\x90\x80\x80 past U+10FFFF"),
                                  QByteArray("\xE5\x86\x99\xE5")}) {
        // The hex dump goes in the failure message because the raw bytes may not print.
        EXPECT_EQ(argumentBytes(argumentText(raw)), raw) << raw.toHex().toStdString();
    }
    EXPECT_EQ(argumentText(QByteArray("Ärger 写真.jpg")), QString::fromUtf8("Ärger 写真.jpg")) << "valid UTF-8 reads as itself";
    // A lone undecodable byte becomes a lone low surrogate, 0xDC00 plus the byte value (here
    // 0xDC00 + 0xC4 = 0xDCC4), which argumentBytes turns back into that byte.
    EXPECT_EQ(argumentText(QByteArray("\xC4")), QString(QChar(0xDCC4)));
}

TEST(CommandLine, PhotosOptionsAndNamesStartingWithADash) {
    struct Case { QByteArrayList args; QByteArrayList files; bool help; bool error; };
    // A name starting with a dash is an error unless it follows "--" or carries a path prefix. A
    // lone "-" is a file, and after "--" even "--help" and a second "--" are files.
    for (const Case& c : {Case{bytes({"a.jpg", "b.jpg"}), bytes({"a.jpg", "b.jpg"}), false, false},
                          Case{bytes({"-photo.jpg"}), {}, false, true},   // never taken silently, never -p -h ...
                          Case{bytes({"--", "-photo.jpg"}), bytes({"-photo.jpg"}), false, false},
                          Case{bytes({"./-photo.jpg"}), bytes({"./-photo.jpg"}), false, false},
                          Case{bytes({"--help"}), {}, true, false},
                          Case{bytes({"-h", "a.jpg"}), bytes({"a.jpg"}), true, false},
                          Case{bytes({"--", "--help", "--"}), bytes({"--help", "--"}), false, false},
                          Case{bytes({"-"}), bytes({"-"}), false, false},
                          Case{bytes({"--stitch=yes"}), {}, false, true},
                          Case{bytes({"latin1 \xC4rger.jpg", "--", "-\xff.jpg"}), bytes({"latin1 \xC4rger.jpg", "-\xff.jpg"}), false, false},
                          Case{bytes({"name with spaces.jpg"}), bytes({"name with spaces.jpg"}), false, false}}) {
        const CommandLine parsed = parseCommandLine(c.args);
        const std::string trace = c.args.join(' ').toStdString();
        EXPECT_EQ(parsed.files, c.files) << trace;
        EXPECT_EQ(parsed.showHelp, c.help) << trace;
        EXPECT_EQ(!parsed.error.isEmpty(), c.error) << trace;
    }
    // Both the long and the short version flag set showVersion.
    EXPECT_TRUE(parseCommandLine(bytes({"--version"})).showVersion);
    EXPECT_TRUE(parseCommandLine(bytes({"-v"})).showVersion);
    // Options may sit between files, and the files keep their order.
    const CommandLine stitch = parseCommandLine(bytes({"--stitch", "a.jpg", "--new-window", "b.jpg"}));
    EXPECT_TRUE(stitch.stitch);
    EXPECT_TRUE(stitch.newWindow);
    EXPECT_EQ(stitch.files, bytes({"a.jpg", "b.jpg"}));
    EXPECT_FALSE(parseCommandLine(bytes({"--", "--stitch"})).stitch) << "a photo named --stitch after --";
    // The error message quotes the offending argument.
    EXPECT_TRUE(parseCommandLine(bytes({"-x.jpg"})).error.contains(QStringLiteral("'-x.jpg'")));
}

// Before QApplication has run its options are unknown to the parser; an
// error names the first option that is none of Qt's, which no display can fix.
TEST(CommandLine, QtOptionsTellApartFromUsageErrors) {
    // Qt's options are collected as unknownOptions rather than errors, whether the value is
    // separate, attached or preceded by two dashes. The value after -platform is not listed among
    // them.
    const CommandLine qtOnly = parseCommandLine(bytes({"-platform", "offscreen", "-style=fusion", "--reverse", "a.jpg"}));
    EXPECT_EQ(qtOnly.unknownOptions, (QStringList{"-platform", "-style=fusion", "--reverse"}));
    EXPECT_TRUE(std::all_of(qtOnly.unknownOptions.begin(), qtOnly.unknownOptions.end(), isQtOption));

    // Here "-style" is Qt's, so index 1 is "--nwe-window", and only that one is named in the
    // error.
    const CommandLine mixed = parseCommandLine(bytes({"-style", "fusion", "--nwe-window", "a.jpg"}));
    EXPECT_FALSE(isQtOption(mixed.unknownOptions.at(1)));
    EXPECT_TRUE(mixed.error.contains(QStringLiteral("'--nwe-window'"))) << mixed.error.toStdString();
}

}  // namespace
