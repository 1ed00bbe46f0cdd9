#include "shell/commandline.h"

#include <gtest/gtest.h>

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
