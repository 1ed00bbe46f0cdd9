// seamline: the desktop app.

#include "platform/localization.h"
#include "shell/appdelegate.h"
#include "shell/artwork.h"
#include "shell/buildinfo.h"
#include "shell/commandline.h"
#include "shell/theme.h"
#include "shell/titlebarview.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <cstdio>

namespace {

constexpr int kExitUsage = 2;

// Stands in for the main view until it joins the shell: the drop hint, a
// slider and a scroll area, to show the window's look.
QWidget* makeContentView() {
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(content);

    auto* dropHint = new QPushButton;
    dropHint->setFlat(true);
    const QPixmap hint = artwork::imageNamed(l10n::localized(artwork::kDropHint));
    dropHint->setIcon(QIcon(hint));
    dropHint->setIconSize(hint.deviceIndependentSize().toSize());
    layout->addStretch();
    layout->addWidget(dropHint, 0, Qt::AlignCenter);
    layout->addStretch();

    auto* strip = new QScrollArea;
    auto* thumbnails = new QLabel;
    thumbnails->setMinimumSize(2400, 96);
    strip->setWidget(thumbnails);
    strip->setFixedHeight(124);
    layout->addWidget(strip);

    auto* zoomBar = new QHBoxLayout;
    auto* zoom = new QPushButton;
    zoom->setFlat(true);
    zoom->setIcon(QIcon(artwork::imageNamed(artwork::kZoomActualSize)));
    zoom->setIconSize(QSize(24, 24));
    auto* scale = new QSlider(Qt::Horizontal);
    scale->setRange(0, 100);
    scale->setValue(40);
    scale->setFixedWidth(200);
    zoomBar->addStretch();
    zoomBar->addWidget(scale);
    zoomBar->addWidget(new QLabel(QStringLiteral("40.00%")));
    zoomBar->addWidget(zoom);
    layout->addLayout(zoomBar);
    return content;
}

}  // namespace

int main(int argc, char** argv) {
    ProgramArguments programArguments(argc, argv);
    QApplication app(programArguments.qtArgc(), programArguments.qtArgv());
    buildinfo::installApplicationInfo(app);
    l10n::installTranslations(app);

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
    window.setCentralWidget(makeContentView());
    delegate.setWindow(&window);
    delegate.setViewTitleBar(new TitleBarView);
    delegate.applicationDidFinishLaunching();
    window.resize(1180, 760);
    window.show();

    // Photos named on the command line arrive like any other open-file request.
    for (const QString& file : commandLine.files) {
        const QString path = QFileInfo(file).absoluteFilePath();
        if (!delegate.applicationOpenFile(path))
            std::fprintf(stderr, "seamline: %s\n", qPrintable(refusalMessage(file, openFileVerdict(path))));
    }
    return app.exec();
}
