// The app in German: the window, its menus and the export dialog (Qt's own
// file dialog) show no English, numbers follow the German format, and the
// command line's help is German too.

#include "platform/localization.h"
#include "resultview/viewtestsupport.h"
#include "shell/appdelegate.h"
#include "shell/commandline.h"
#include "shell/mainview.h"
#include "shell/titlebarview.h"
#include "shelltestsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QTabBar>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTranslator>

#include <gtest/gtest.h>

#include <set>

namespace {

using shelltest::runUntil;

// Every text a person reads or hears in a widget tree: captions, button and
// menu texts, tool tips, accessible names, placeholders and list items.
std::set<QString> textsUnder(QWidget* root) {
    std::set<QString> out;
    auto add = [&](const QString& text) {
        if (!text.trimmed().isEmpty()) out.insert(text);
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets << root;
    for (QWidget* w : widgets) {
        add(w->toolTip());
        add(w->accessibleName());
        if (w->isWindow()) add(w->windowTitle());
        if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
        if (auto* edit = qobject_cast<QLineEdit*>(w)) add(edit->placeholderText());
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
        if (auto* tabs = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < tabs->count(); ++i) add(tabs->tabText(i));
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            add(menu->title());
            for (QAction* a : menu->actions()) add(a->text());
        }
    }
    return out;
}

// The window as main() puts it together, with a panorama shown, and the
// export dialog opened on it; every text of both.
std::set<QString> textsOfTheApp() {
    AppDelegate delegate;
    QMainWindow window;
    auto* mainView = new MainView;
    window.setCentralWidget(mainView);
    delegate.setWindow(&window);
    delegate.setViewTitleBar(new TitleBarView);
    delegate.setImportAction([mainView] { mainView->onImport(); });
    delegate.applicationDidFinishLaunching();
    window.resize(1360, 860);
    window.show();
    EXPECT_TRUE(runUntil([&] { return !mainView->btnImport()->text().isEmpty(); }, 3)) << "initView";
    viewtest::writeResultFile(viewtest::texturedImage({800, 400}));
    mainView->processImgView()->refreshProcessedImg();
    std::set<QString> texts = textsUnder(&window);

    mainView->onExport();
    QFileDialog* panel = nullptr;
    EXPECT_TRUE(runUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) panel = dialog;
        return panel != nullptr;
    })) << "no export dialog";
    if (panel) {
        texts.merge(textsUnder(panel));
        panel->reject();
    }
    QApplication::setQuitOnLastWindowClosed(false);
    return texts;
}

// Texts that are the same words in both languages, or no words at all.
bool sameInBothLanguages(const QString& text) {
    // Projections named after their makers are the same in German.
    static const QStringList words{QStringLiteral("Seamline"), QStringLiteral("OK"), QStringLiteral("&Feedback"),
                                   QStringLiteral("untitled_stitcher.png"), QStringLiteral("Mercator"),
                                   QStringLiteral("Panini")};
    if (words.contains(text)) return true;
    if (text.contains(QLatin1String("(*."))) return true;   // a format's name and its pattern: "PNG (*.png)"
    if (text.contains(QLatin1Char('/'))) return true;         // a folder's path
    return !text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2}")));
}

class German : public shelltest::AppIdentity {
protected:
    void TearDown() override {
        removeTranslations();
        QLocale::setDefault(m_previous);
        AppIdentity::TearDown();
    }
    static void removeTranslations() {
        for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }
    void speakGerman() {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        ASSERT_TRUE(l10n::installTranslations(*QCoreApplication::instance()))
            << "Qt's German (qtbase_de.qm) is missing: scripts/install-deps.sh run";
    }

    viewtest::Watchdog m_watchdog{120};
    viewtest::CacheDirScope m_cache;
    QLocale m_previous;
};

TEST_F(German, TheWindowItsMenusAndTheExportDialogShowNoEnglish) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    removeTranslations();
    const std::set<QString> english = textsOfTheApp();
    ASSERT_TRUE(english.count(QStringLiteral("&Stitch"))) << "the English run saw the menus";
    ASSERT_TRUE(english.count(QStringLiteral("File &name:"))) << "the English run saw the export dialog";

    speakGerman();
    const std::set<QString> german = textsOfTheApp();
    std::vector<QString> leaked;
    for (const QString& text : german)
        if (english.count(text) && !sameInBothLanguages(text)) leaked.push_back(text);
    EXPECT_TRUE(leaked.empty()) << "still English: " << QStringList(leaked.begin(), leaked.end()).join(QLatin1String(" | ")).toStdString();

    // Qt's own parts of the dialog and our own, in German.
    for (const char* expected : {"&Datei", "&Zusammenfügen", "Seamline &beenden", "Exportieren", "Anpassungen", "Datei&name:", "Suchen in:"})
        EXPECT_TRUE(german.count(QString::fromUtf8(expected))) << expected;
}

TEST_F(German, NumbersAndTheCommandLineHelp) {
    speakGerman();
    EXPECT_EQ(MainView::scaleText(0.5f), QString::fromUtf8("50,00\u00a0%"));
    EXPECT_EQ(MainView::scaleText(12.5f), QString::fromUtf8("1.250,00\u00a0%"));
    const QString help = helpText();
    EXPECT_TRUE(help.contains(QStringLiteral("Optionen:"))) << help.toStdString();
    EXPECT_FALSE(help.contains(QStringLiteral("Options:"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("[FOTO...]"))) << help.toStdString();

    removeTranslations();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(MainView::scaleText(0.5f), QStringLiteral("50.00%"));
}

}  // namespace
