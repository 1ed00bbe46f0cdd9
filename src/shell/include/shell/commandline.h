#pragma once

#include <QByteArray>
#include <QByteArrayList>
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
    // before "--", then "--" and everything after it, as raw bytes.
    QByteArrayList arguments() const;
    // Every argument as given, Qt's options included (before QApplication exists).
    const QByteArrayList& allArguments() const { return m_arrAll; }
    // After QApplication has run: a photo that it took as the value of one
    // of its options ("-style=x.jpg", "-style x.jpg" before "--"), which
    // would otherwise be lost without a word; empty when there is none.
    QString fileTakenByQt() const;

private:
    std::vector<char*> m_vBeforeQt;   // argv before "--", as QApplication first saw it
    std::vector<char*> m_vQtArgv;   // null-terminated, as QApplication expects
    int m_nQtArgc = 0;
    std::vector<char*> m_vAfterDashes;
    bool m_bHasDashes = false;
    QByteArrayList m_arrAll;
};

// Argument bytes as text and back, without loss: valid UTF-8 decodes as
// usual and every other byte becomes U+DC80 + byte, a lone surrogate that no
// valid UTF-8 yields. So a file name in any encoding passes through the
// parser and comes out as the bytes that name the file.
QString argumentText(const QByteArray& bytes);
QByteArray argumentBytes(const QString& text);

// What the arguments ask for.
struct CommandLine {
    QByteArrayList files;   // as given, in order, the bytes untouched
    bool showHelp = false;
    bool showVersion = false;
    bool stitch = false;      // --stitch: stitch the opened photos at once
    bool newWindow = false;   // --new-window: a window of its own, not the running one
    QString error;            // a usage error; empty when the arguments are fine
    QStringList unknownOptions;   // as written; Qt's own options are among them before QApplication runs

    // The files as the app names them (QFile::decodeName).
    QStringList fileNames() const;
};

// Options: -h/--help, -v/--version, --stitch, --new-window; "--" ends them.
// Any other argument starting with "-" is an error rather than a file, so
// that a photo named "-x.jpg" is never mistaken for an option: it is opened
// as "-- -x.jpg" or "./-x.jpg". Parsed with QCommandLineParser; texts are
// looked up in the installed translations.
CommandLine parseCommandLine(const QByteArrayList& arguments);

// The text of --help.
QString helpText();

// Whether an option as written ("-style=fusion", "--platform") is one that
// QApplication takes itself; before it has run, any other unknown option is
// already a usage error.
bool isQtOption(const QString& written);
