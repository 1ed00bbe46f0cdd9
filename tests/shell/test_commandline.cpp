#include "shell/commandline.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Argv {
    explicit Argv(std::vector<std::string> args) : strings(std::move(args)) {
        for (auto& s : strings) pointers.push_back(s.data());
    }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

TEST(ProgramArguments, QtSeesOnlyWhatPrecedesTheDashes) {
    Argv argv({"seamline", "-reverse", "a.jpg", "--", "-style=x.jpg", "-reverse", "--", "Ärger 写真.jpg"});
    ProgramArguments args(int(argv.pointers.size()), argv.pointers.data());
    ASSERT_EQ(args.qtArgc(), 3);
    EXPECT_STREQ(args.qtArgv()[1], "-reverse");
    EXPECT_STREQ(args.qtArgv()[2], "a.jpg");
    EXPECT_EQ(args.qtArgv()[3], nullptr);

    // QApplication takes "-reverse" out of its part, as it does.
    args.qtArgv()[1] = args.qtArgv()[2];
    args.qtArgv()[2] = nullptr;
    args.qtArgc() = 2;
    EXPECT_EQ(args.arguments(),
              (QStringList{"a.jpg", "--", "-style=x.jpg", "-reverse", "--", QString::fromUtf8("Ärger 写真.jpg")}));
}

// What Qt took that names a photo is reported, so that it is not lost.
TEST(ProgramArguments, PhotosTakenByQtAreFound) {
    testsupport::TempDir dir;
    for (const char* name : {"-style=x.jpg", "x.jpg", "style.qss"}) std::ofstream(dir.file(name)) << "x";
    const std::string photo = dir.file("-style=x.jpg"), value = dir.file("x.jpg"), sheet = dir.file("style.qss");
    struct Case {
        std::vector<std::string> args;
        std::vector<size_t> takenByQt;   // indices into args
        QString found;
    };
    const Case cases[] = {
        {{"seamline", photo, "a.jpg"}, {1}, QString::fromStdString(photo)},
        {{"seamline", "-style", value}, {1, 2}, QString::fromStdString(value)},
        {{"seamline", "-stylesheet", sheet}, {1, 2}, {}},   // a style sheet is Qt's
        {{"seamline", "-reverse", "a.jpg"}, {1}, {}},
        {{"seamline", "a.jpg", "--", photo}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Argv argv(c.args);
        ProgramArguments args(int(argv.pointers.size()), argv.pointers.data());
        // As QApplication does: the pointers it keeps move up.
        std::vector<char*> kept;
        for (int i = 0; i < args.qtArgc(); ++i) {
            if (std::find(c.takenByQt.begin(), c.takenByQt.end(), size_t(i)) == c.takenByQt.end())
                kept.push_back(args.qtArgv()[i]);
        }
        for (size_t i = 0; i < kept.size(); ++i) args.qtArgv()[i] = kept[i];
        args.qtArgv()[kept.size()] = nullptr;
        args.qtArgc() = int(kept.size());
        EXPECT_EQ(args.fileTakenByQt(), c.found);
    }
}

TEST(ProgramArguments, WithoutDashesEverythingGoesThroughQt) {
    Argv argv({"seamline", "a.jpg", "b.jpg"});
    ProgramArguments args(int(argv.pointers.size()), argv.pointers.data());
    EXPECT_EQ(args.qtArgc(), 3);
    EXPECT_EQ(args.arguments(), (QStringList{"a.jpg", "b.jpg"}));
}

TEST(CommandLine, PhotosOptionsAndNamesStartingWithADash) {
    struct Case { QStringList args; QStringList files; bool help; bool error; };
    for (const Case& c : {Case{{"a.jpg", "b.jpg"}, {"a.jpg", "b.jpg"}, false, false},
                          Case{{"-photo.jpg"}, {}, false, true},               // never taken silently
                          Case{{"--", "-photo.jpg"}, {"-photo.jpg"}, false, false},
                          Case{{"./-photo.jpg"}, {"./-photo.jpg"}, false, false},
                          Case{{"--help"}, {}, true, false},
                          Case{{"-h", "a.jpg"}, {"a.jpg"}, true, false},
                          Case{{"--", "--help", "--"}, {"--help", "--"}, false, false},
                          Case{{"-"}, {"-"}, false, false},
                          Case{{"name with spaces.jpg"}, {"name with spaces.jpg"}, false, false}}) {
        const CommandLine parsed = parseCommandLine(c.args);
        const std::string trace = c.args.join(' ').toStdString();
        EXPECT_EQ(parsed.files, c.files) << trace;
        EXPECT_EQ(parsed.showHelp, c.help) << trace;
        EXPECT_EQ(!parsed.error.isEmpty(), c.error) << trace;
    }
    EXPECT_TRUE(parseCommandLine({"--version"}).showVersion);
    const CommandLine stitch = parseCommandLine({"--stitch", "a.jpg", "b.jpg"});
    EXPECT_TRUE(stitch.stitch);
    EXPECT_EQ(stitch.files, (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_FALSE(parseCommandLine({"--", "--stitch"}).stitch) << "a photo named --stitch after --";
    EXPECT_TRUE(parseCommandLine({"-x.jpg"}).error.contains(QStringLiteral("'-x.jpg'")));
}

}  // namespace
