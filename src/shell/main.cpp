// seamline: the desktop app.

#include "base/processtuning.h"
#include "base/tempdir.h"
#include "base/terminaltext.h"
#include "platform/filepath.h"
#include "platform/instancechannel.h"
#include "platform/localization.h"
#include "resultview/imageprocessview.h"
#include "shell/appdelegate.h"
#include "shell/artwork.h"
#include "shell/buildinfo.h"
#include "shell/commandline.h"
#include "shell/mainview.h"
#include "shell/theme.h"
#include "shell/titlebarview.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kExitUsage = 2;

// With --stitch, one line on stdout when the panorama first shows, so that
// scripts know when to look.
void reportFirstPanorama(ImageProcessView* view) {
    auto* connection = new QMetaObject::Connection;
    *connection = QObject::connect(view, &ImageProcessView::processedImageChanged, view, [view, connection] {
        const QImage image = view->getProcessedImg();
        if (image.isNull() || view->isShowingPreview()) return;
        std::printf("seamline: panorama shown (%d x %d)\n", image.width(), image.height());
        std::fflush(stdout);
        QObject::disconnect(*connection);
        delete connection;
    });
}

int usageError(const QString& error) {
    std::fprintf(stderr, "seamline: %s\n%s\n", qPrintable(error),
                 qPrintable(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Try 'seamline --help'."))));
    return kExitUsage;
}

// --help, --version and usage errors that are plainly no Qt option's:
// answered with a core application alone (for the translations), before any
// window-system code runs, so they work without a display.
int answerWithoutWindow(ProgramArguments& programArguments) {
    QCoreApplication app(programArguments.qtArgc(), programArguments.qtArgv());
    buildinfo::installApplicationInfo(app);
    l10n::installTranslations(app);
    const CommandLine commandLine = parseCommandLine(programArguments.allArguments());
    if (commandLine.showHelp) std::fputs(qPrintable(helpText()), stdout);
    else if (commandLine.showVersion) std::printf("seamline %s\n", qPrintable(buildinfo::buildVersion()));
    else return usageError(commandLine.error);
    return 0;
}

// The photos of one start, handed to the window as one open-file request;
// a line for each refused one.
QStringList openFiles(AppDelegate& delegate, MainView& mainView, const QByteArrayList& files, bool stitch) {
    QStringList refusals;
    int accepted = 0;
    for (const QByteArray& raw : files) {
        // Names keep their bytes, UTF-8 or not.
        const QString file = filepath::fromBytes(raw);
        const QString path = filepath::absolute(file);
        if (delegate.applicationOpenFile(path)) ++accepted;
        else refusals << QStringLiteral("seamline: ") + refusalMessage(file, openFileVerdict(path));
    }
    if (stitch && accepted > 0) {
        mainView.stitchOnNextImport();
        reportFirstPanorama(mainView.processImgView());
    }
    return refusals;
}

}  // namespace

int main(int argc, char** argv) {
    tuneProcessForStitching();
    ProgramArguments programArguments(argc, argv);
    {
        // Qt's own options are still among the arguments here; any other
        // unknown option is an error that needs no display.
        const CommandLine early = parseCommandLine(programArguments.allArguments());
        if (early.showHelp || early.showVersion ||
            !std::all_of(early.unknownOptions.begin(), early.unknownOptions.end(), isQtOption))
            return answerWithoutWindow(programArguments);
    }

    QApplication app(programArguments.qtArgc(), programArguments.qtArgv());
    buildinfo::installApplicationInfo(app);
    l10n::installTranslations(app);

    if (const QString taken = programArguments.fileTakenByQt(); !taken.isEmpty()) {
        std::fprintf(stderr, "seamline: '%s' was taken as one of Qt's options; to open it as a photo, write -- before it\n",
                     terminalText(filepath::toBytes(taken).toStdString()).c_str());
        return 2;
    }
    const CommandLine commandLine = parseCommandLine(programArguments.arguments());
    if (!commandLine.error.isEmpty()) return usageError(commandLine.error);

    // One window for all: a running one takes these photos, and this start ends.
    InstanceChannel channel(buildinfo::applicationId());
    if (commandLine.newWindow) {
        channel.listenIfFree();
    } else {
        OpenRequest request;
        for (const QByteArray& file : commandLine.files) request.files << absolutePathBytes(file);
        request.stitch = commandLine.stitch;
        QStringList replies;
        const InstanceChannel::Outcome outcome = channel.deliverOrListen(request, &replies);
        if (outcome == InstanceChannel::Outcome::Delivered) {
            for (const QString& line : replies) std::fprintf(stderr, "%s\n", terminalText(line.toStdString()).c_str());
            return 0;
        }
        if (outcome == InstanceChannel::Outcome::Failed) {
            std::fprintf(stderr, "seamline: %s\n",
                         qPrintable(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "no hand-over to a running window (%1); opening a new one"))
                                        .arg(channel.error())));
        }
    }

    try {
        removeStaleProcessDirectories();
    } catch (const std::exception&) {
        // No temporary directory at all: the first stitch says so.
    }
    theme::apply(app);
    QApplication::setWindowIcon(artwork::applicationIcon());

    AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    QMainWindow window;
    auto* mainView = new MainView;
    window.setCentralWidget(mainView);
    delegate.setWindow(&window);
    delegate.setViewTitleBar(new TitleBarView);
    delegate.setImportAction([mainView] { mainView->onImport(); });
    delegate.setStitchAction([mainView] { mainView->onStitch(); });
    QObject::connect(mainView, &MainView::canStitchChanged, &delegate, &AppDelegate::setStitchEnabled);
    delegate.setPhotosAction([mainView](bool shown) { mainView->setPhotosShown(shown); });
    QObject::connect(mainView, &MainView::photosShownChanged, &delegate, &AppDelegate::setPhotosShown);
    delegate.applicationDidFinishLaunching();
    window.resize(1360, 860);
    window.show();

    // Photos named on the command line, and those of later starts, arrive
    // like any other open-file request; the delegate posts each start's
    // photos together in one import once the event loop runs.
    for (const QString& line : openFiles(delegate, *mainView, commandLine.files, commandLine.stitch))
        std::fprintf(stderr, "%s\n", terminalText(line.toStdString()).c_str());
    channel.setRequestHandler([&delegate, mainView](const OpenRequest& request) {
        const QStringList refusals = openFiles(delegate, *mainView, request.files, request.stitch);
        delegate.bringWindowToFront();
        return refusals;
    });
    const int status = app.exec();
    // The working folder is this run's alone; a crashed run's is cleared by
    // the next start.
    removeProcessTemporaryDirectory();
    return status;
}
