// seamline: the desktop app.

#include "engine/processtuning.h"
#include "platform/filepath.h"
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
#include <QMainWindow>

#include <cstdio>

namespace {

constexpr int kExitUsage = 2;

// With --stitch, one line on stdout when the panorama first shows, so that
// scripts know when to look.
void reportFirstPanorama(ImageProcessView* view) {
    auto* connection = new QMetaObject::Connection;
    *connection = QObject::connect(view, &ImageProcessView::processedImageChanged, view, [view, connection] {
        const QImage image = view->getProcessedImg();
        if (image.isNull()) return;
        std::printf("seamline: panorama shown (%d x %d)\n", image.width(), image.height());
        std::fflush(stdout);
        QObject::disconnect(*connection);
        delete connection;
    });
}

}  // namespace

int main(int argc, char** argv) {
    tuneProcessForStitching();
    ProgramArguments programArguments(argc, argv);
    QApplication app(programArguments.qtArgc(), programArguments.qtArgv());
    buildinfo::installApplicationInfo(app);
    l10n::installTranslations(app);

    if (const QString taken = programArguments.fileTakenByQt(); !taken.isEmpty()) {
        std::fprintf(stderr, "seamline: '%s' was taken as one of Qt's options; to open it as a photo, write -- before it\n",
                     filepath::toBytes(taken).constData());
        return kExitUsage;
    }
    const CommandLine commandLine = parseCommandLine(programArguments.arguments());
    if (!commandLine.error.isEmpty()) {
        std::fprintf(stderr, "seamline: %s\nTry 'seamline --help'.\n", qPrintable(commandLine.error));
        return kExitUsage;
    }
    if (commandLine.showHelp) {
        std::fputs(qPrintable(usageText()), stdout);
        return 0;
    }
    if (commandLine.showVersion) {
        std::printf("seamline %s\n", qPrintable(buildinfo::buildVersion()));
        return 0;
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
    delegate.applicationDidFinishLaunching();
    window.resize(1360, 860);
    window.show();

    // Photos named on the command line arrive like any other open-file
    // request; the delegate posts them together in one import once the
    // event loop runs.
    int accepted = 0;
    for (const QString& file : commandLine.files) {
        const QString path = filepath::absolute(file);
        if (delegate.applicationOpenFile(path)) ++accepted;
        else std::fprintf(stderr, "seamline: %s\n", filepath::toBytes(refusalMessage(file, openFileVerdict(path))).constData());
    }
    if (commandLine.stitch && accepted > 0) {
        mainView->stitchOnNextImport();
        reportFirstPanorama(mainView->processImgView());
    }
    return app.exec();
}
