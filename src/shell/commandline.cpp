/*
 * Parses the program's arguments in two stages. ProgramArguments splits argv at the first "--" and
 * gives QApplication only the part before it. It then finds a photo name QApplication swallowed as
 * an option value, and hands the remaining bytes to parseCommandLine. Raw bytes that may not be
 * valid UTF-8 are carried through QString by argumentText and restored by argumentBytes. This lets
 * QCommandLineParser work on any file name while files keep their exact bytes. AppParser is
 * rebuilt on each use so its texts follow the current translation. isQtOption tells Qt's own
 * options apart from the app's unknown ones.
 */
#include "shell/commandline.h"

#include "platform/filepath.h"
#include "platform/imagetypes.h"

#include "platform/localization.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <set>

// argv[0] goes into m_vQtArgv but not into m_arrAll. The first "--" is recorded in m_arrAll and
// m_bHasDashes but lands in neither vector. Everything after it goes to m_vAfterDashes, so
// QApplication never sees it.
ProgramArguments::ProgramArguments(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (i > 0) m_arrAll << QByteArray(argv[i]);
        // Only the first "--" splits the list; a later "--" is kept in m_vAfterDashes as an
        // ordinary argument.
        if (i > 0 && !m_bHasDashes && std::strcmp(argv[i], "--") == 0) {
            m_bHasDashes = true;
            continue;
        }
        (m_bHasDashes ? m_vAfterDashes : m_vQtArgv).push_back(argv[i]);
    }
    // m_vBeforeQt is a snapshot taken before QApplication can reorder m_vQtArgv. The trailing
    // nullptr gives the argv[argc] == nullptr that C-style argument vectors end with. It is not
    // counted in m_nQtArgc.
    m_nQtArgc = int(m_vQtArgv.size());
    m_vBeforeQt = m_vQtArgv;
    m_vQtArgv.push_back(nullptr);
}

QString ProgramArguments::fileTakenByQt() const {
    // QApplication removes its options by moving the pointers that remain.
    const std::set<const char*> left(m_vQtArgv.begin(), m_vQtArgv.begin() + m_nQtArgc);
    for (size_t i = 1; i < m_vBeforeQt.size(); ++i) {
        const char* arg = m_vBeforeQt[i];
        if (left.count(arg) != 0) continue;
        // A photo named "-style=x.jpg" itself, or "x.jpg" behind the option's name.
        const QString whole = filepath::fromBytes(arg);
        QStringList names{whole};
        if (whole.startsWith(QLatin1Char('-')) && whole.contains(QLatin1Char('=')))
            names << whole.mid(whole.indexOf(QLatin1Char('=')) + 1);
        // A style sheet or a session name is Qt's to take; a photo is ours.
        for (const QString& name : names) {
            // Returns the first taken argument that has an image file type and names something
            // that exists. If there is none, it returns an empty string.
            if (hasImageFileType(name) && filepath::kindOf(name) != filepath::Kind::Missing) return name;
        }
    }
    return {};
}

// Rebuilds the list QApplication left behind, without the program name. The "--" and everything
// after it are added back only if a "--" was present.
QByteArrayList ProgramArguments::arguments() const {
    QByteArrayList out;
    for (int i = 1; i < m_nQtArgc; ++i) out << QByteArray(m_vQtArgv[size_t(i)]);
    if (m_bHasDashes) {
        out << QByteArrayLiteral("--");
        for (const char* arg : m_vAfterDashes) out << QByteArray(arg);
    }
    return out;
}

// Decodes UTF-8 one sequence at a time. Any byte that does not start a valid sequence becomes the
// single code unit U+DC00 + byte (U+DC80..U+DCFF), and decoding resumes at the next byte.
// argumentBytes turns these back into the same bytes.
QString argumentText(const QByteArray& bytes) {
    static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};   // smallest code point per length
    QString out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char lead = p[i];
        const int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        bool valid = length > 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            c = (c << 6) | (p[i + k] & 0x3Fu);
        }
        // kShortest rejects overlong forms. For example, "C0 80" decodes to c = 0, below
        // kShortest[2] = 0x80, so C0 becomes U+DCC0. The 80 that follows has length 0 and becomes
        // U+DC80. Code points above U+10FFFF and surrogate values are also rejected.
        valid = valid && c >= kShortest[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        if (!valid) {
            out += QChar(char16_t(0xDC00 + lead));   // lead >= 0x80 here: ASCII is always valid
            ++i;
            continue;
        }
        out += QString::fromUcs4(&c, 1);
        i += length;
    }
    return out;
}

// Encodes each code point as UTF-8. A high surrogate followed by a low one is joined first. This
// comes before the escaped-byte check, so a genuine pair whose low half falls in U+DC80..U+DCFF is
// kept as text, not turned back into one byte.
QByteArray argumentBytes(const QString& text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        char32_t c = u;
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(u, text[++i].unicode());
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out += char(u - 0xDC00);   // an escaped byte: never follows a high surrogate
            continue;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

QStringList CommandLine::fileNames() const {
    QStringList names;
    // files hold raw bytes; QFile::decodeName turns them into QString names in the local 8-bit
    // file-name encoding.
    for (const QByteArray& f : files) names << QFile::decodeName(f);
    return names;
}

namespace {

// The app's options; made anew for each use, so their texts follow the
// translations installed at that moment.
struct AppParser {
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption stitch{QStringLiteral("stitch"),
                              l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Stitch the given photos at once, as if Stitch were pressed."))};
    QCommandLineOption newWindow{QStringLiteral("new-window"),
                                 l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Open a window of its own instead of handing the photos to the running one."))};

    // help and version are initialised from parser, which is declared before them and so is
    // constructed first. Moving parser below them would make these calls run on an unconstructed
    // object.
    AppParser() : help(parser.addHelpOption()), version(parser.addVersionOption()) {
        // "-photo.jpg" is one unknown option, never -p -h -o ... with -h among them.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription(
            l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Opens the panorama stitcher, with the given photos in its list. "
                                                          "While it runs, a second start hands its photos to the open window.")));
        parser.addOption(stitch);
        parser.addOption(newWindow);
        parser.addPositionalArgument(
            l10n::localized(QT_TRANSLATE_NOOP("Seamline", "photos")),
            l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Photos for the list. After -- every argument is a photo, "
                                                          "even one whose name starts with -.")),
            l10n::localized(QT_TRANSLATE_NOOP("Seamline", "[--] [PHOTO...]")));
    }
};

// The argument that QCommandLineParser reports by its bare name ("photo.jpg"), as written ("-photo.jpg").
QString writtenAs(const QStringList& args, const QString& name) {
    for (const QString& arg : args) {
        if (arg == QLatin1String("--")) break;
        if (!arg.startsWith(QLatin1Char('-'))) continue;
        QString bare = arg;
        while (bare.startsWith(QLatin1Char('-'))) bare.remove(0, 1);
        // Example: a name "photo.jpg" matches the argument "-photo.jpg" or "--photo.jpg=x". The
        // search stops at "--". If nothing matches, the bare name is returned.
        if (bare.section(QLatin1Char('='), 0, 0) == name) return arg;
    }
    return name;
}

}  // namespace

// Arguments are decoded with argumentText so that any bytes survive parsing. Positional file names
// are turned back into their exact bytes with argumentBytes.
CommandLine parseCommandLine(const QByteArrayList& arguments) {
    QStringList args;
    for (const QByteArray& a : arguments) args << argumentText(a);
    AppParser p;
    CommandLine result;
    // QCommandLineParser treats the first element as the program name, so a fixed one is
    // prepended.
    const bool parsed = p.parser.parse(QStringList{QStringLiteral("seamline")} + args);
    // addHelpOption also registers --help-all, which is counted as a help request here too.
    result.showHelp = p.parser.isSet(p.help) || p.parser.isSet(QStringLiteral("help-all"));
    result.showVersion = p.parser.isSet(p.version);
    result.stitch = p.parser.isSet(p.stitch);
    result.newWindow = p.parser.isSet(p.newWindow);
    for (const QString& name : p.parser.unknownOptionNames()) result.unknownOptions << writtenAs(args, name);
    if (!result.unknownOptions.isEmpty()) {
        // Before QApplication has taken its options, the first that is none of them.
        const auto notQt = std::find_if_not(result.unknownOptions.begin(), result.unknownOptions.end(), isQtOption);
        // A Qt option is reported only when every unknown option is one. The message turns the
        // argument back into bytes and then decodes it the way file names are decoded, so it
        // matches what the user typed.
        const QString& unknown = notQt != result.unknownOptions.end() ? *notQt : result.unknownOptions.first();
        result.error = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "unknown option '%1' (to open a photo whose name starts "
                                                                     "with '-', write -- before it or ./ in front of it)"))
                           .arg(QFile::decodeName(argumentBytes(unknown)));
    } else if (!parsed) {
        // A parse failure with no unknown option comes from a value given to a switch. For that
        // case the parser's own error text is used.
        result.error = p.parser.errorText();   // a value given to a switch: "--stitch=yes"
    }
    for (const QString& file : p.parser.positionalArguments()) result.files << argumentBytes(file);
    return result;
}

// A new AppParser each time makes the help text follow whatever translation is installed at the
// call.
QString helpText() {
    AppParser p;
    return p.parser.helpText() + QLatin1Char('\n') +
           l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Qt's own options (-style, -platform, ...) are taken before --.")) +
           QLatin1Char('\n');
}

bool isQtOption(const QString& written) {
    // QCoreApplication's, QGuiApplication's with those of its X11 and Wayland
    // plugins, and QApplication's.
    static const QStringList names{
        QStringLiteral("qmljsdebugger"), QStringLiteral("platform"),  QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"), QStringLiteral("plugin"),    QStringLiteral("qwindowgeometry"),
        QStringLiteral("qwindowicon"),   QStringLiteral("qwindowtitle"), QStringLiteral("reverse"),
        QStringLiteral("session"),       QStringLiteral("testability"), QStringLiteral("display"),
        QStringLiteral("geometry"),      QStringLiteral("title"),     QStringLiteral("icon"),
        QStringLiteral("name"),          QStringLiteral("nograb"),    QStringLiteral("dograb"),
        QStringLiteral("visual"),        QStringLiteral("dialogs"),   QStringLiteral("fontengine"),
        QStringLiteral("style"),         QStringLiteral("stylesheet"), QStringLiteral("widgetcount"),
    };
    QString bare = written;
    while (bare.startsWith(QLatin1Char('-'))) bare.remove(0, 1);
    // Leading dashes and any "=value" are ignored. "--style=fusion" and "-style" both reduce to
    // "style" and count as Qt options, while "-photo.jpg" does not.
    return names.contains(bare.section(QLatin1Char('='), 0, 0));
}
