#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The program's arguments. QApplication removes its own options (-style,
// -platform, -reverse, ...) from argv before the app sees them, even after
// "--"; so only what comes before "--" is shown to it, and everything after
// "--" reaches the app untouched.
class ProgramArguments {
public:
    ProgramArguments(int argc, char** argv);

    // For QApplication's constructor: the program name and what precedes "--".
    int& qtArgc() { return m_nQtArgc; }
    char** qtArgv() { return m_vQtArgv.data(); }

    // After QApplication has taken its options: what is left of the part
    // before "--", then "--" and everything after it, as file names (their
    // bytes kept, filepath::fromBytes).
    QStringList arguments() const;

    // After QApplication has taken its options: the first argument it took
    // that names an existing photo ("-style=x.jpg" meant as a photo, or the
    // "x.jpg" of "-style x.jpg"), else empty. Such a photo would be lost
    // without a word.
    QString fileTakenByQt() const;

private:
    std::vector<char*> m_vQtArgv;   // null-terminated, as QApplication expects
    std::vector<char*> m_vBeforeQt; // the same part as given, before QApplication took its options
    int m_nQtArgc = 0;
    std::vector<char*> m_vAfterDashes;
    bool m_bHasDashes = false;
};

// What the arguments ask for.
struct CommandLine {
    QStringList files;   // as given, in order
    bool showHelp = false;
    bool showVersion = false;
    bool stitch = false;   // --stitch: stitch the opened photos at once
    QString error;       // a usage error; empty when the arguments are fine
};

// Options: -h/--help, --version, --stitch; "--" ends them. Any other argument
// starting with "-" is an error rather than a file, so that a photo named
// "-x.jpg" is never mistaken for an option: it is opened as "-- -x.jpg" or
// "./-x.jpg".
CommandLine parseCommandLine(const QStringList& arguments);

// The text of --help.
QString usageText();
