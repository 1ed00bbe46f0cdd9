#include "shell/commandline.h"

#include "platform/filepath.h"
#include "platform/imagetypes.h"

#include <cstring>
#include <set>

ProgramArguments::ProgramArguments(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && !m_bHasDashes && std::strcmp(argv[i], "--") == 0) {
            m_bHasDashes = true;
            continue;
        }
        (m_bHasDashes ? m_vAfterDashes : m_vQtArgv).push_back(argv[i]);
    }
    m_nQtArgc = int(m_vQtArgv.size());
    m_vBeforeQt = m_vQtArgv;
    m_vQtArgv.push_back(nullptr);
}

QStringList ProgramArguments::arguments() const {
    QStringList out;
    for (int i = 1; i < m_nQtArgc; ++i) out << filepath::fromBytes(m_vQtArgv[size_t(i)]);
    if (m_bHasDashes) {
        out << QStringLiteral("--");
        for (const char* arg : m_vAfterDashes) out << filepath::fromBytes(arg);
    }
    return out;
}

QString ProgramArguments::fileTakenByQt() const {
    // QApplication removes its options by moving the pointers that remain.
    const std::set<const char*> left(m_vQtArgv.begin(), m_vQtArgv.begin() + m_nQtArgc);
    for (size_t i = 1; i < m_vBeforeQt.size(); ++i) {
        const char* arg = m_vBeforeQt[i];
        const QString name = filepath::fromBytes(arg);
        // A style sheet or a session name is Qt's to take; a photo is ours.
        if (left.count(arg) == 0 && hasImageFileType(name) && filepath::kindOf(name) != filepath::Kind::Missing)
            return name;
    }
    return {};
}

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine result;
    bool options = true;
    for (const QString& arg : arguments) {
        if (options && arg == QLatin1String("--")) {
            options = false;
        } else if (options && (arg == QLatin1String("-h") || arg == QLatin1String("--help"))) {
            result.showHelp = true;
        } else if (options && arg == QLatin1String("--version")) {
            result.showVersion = true;
        } else if (options && arg == QLatin1String("--stitch")) {
            result.stitch = true;
        } else if (options && arg.size() > 1 && arg.startsWith(QLatin1Char('-'))) {
            if (result.error.isEmpty()) {
                result.error = QStringLiteral("unknown option '%1' (to open a photo whose name starts with '-', "
                                              "write -- before it or ./ in front of it)")
                                   .arg(arg);
            }
        } else {
            result.files << arg;
        }
    }
    return result;
}

QString usageText() {
    return QStringLiteral(
        "Usage: seamline [OPTION]... [--] [PHOTO]...\n"
        "\n"
        "Opens the panorama stitcher, with the given photos in its list.\n"
        "\n"
        "  -h, --help     show this help\n"
        "      --version  show the version\n"
        "      --stitch   stitch the given photos at once, as if Stitch were pressed\n"
        "  --             everything after it is a photo, even if it starts with '-'\n"
        "\n"
        "Qt's own options (-style, -platform, ...) are taken before '--'.\n");
}
