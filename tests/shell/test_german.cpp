// The app in German: the window, its menus and the export dialog (Qt's own
// file dialog) show no English, numbers follow the German format, and the
// command line's help is German too.

#include "platform/localization.h"
#include "resultview/localizedwording.h"
#include "resultview/viewtestsupport.h"
#include "shell/appdelegate.h"
#include "shell/commandline.h"
#include "shell/mainview.h"
#include "shell/titlebarview.h"
#include "shelltestsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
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
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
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

// The German catalogue as committed: each source text with its finished
// translation (empty when unfinished).
std::map<QString, QString> germanCatalogue() {
    QFile file(QStringLiteral(SEAMLINE_GERMAN_CATALOGUE));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << SEAMLINE_GERMAN_CATALOGUE;
    std::map<QString, QString> out;
    QXmlStreamReader xml(&file);
    QString source;
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (!xml.isStartElement()) continue;
        if (xml.name() == QLatin1String("source")) source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation"))
            out[source] = xml.attributes().hasAttribute(QStringLiteral("type")) ? QString() : xml.readElementText();
    }
    return out;
}

// Notes every English text the stitcher's table hands to the app's wording.
class RecordingWording final : public Wording {
public:
    std::string translate(const char* english) const override {
        m_texts.insert(english);
        return m_app.translate(english);
    }
    const std::set<std::string>& texts() const { return m_texts; }

private:
    LocalizedWording m_app;
    mutable std::set<std::string> m_texts;
};

// Every failure kind, stage, left-out reason and read reason, worded as the
// app words it: each text has its German in the catalogue and in the app.
TEST_F(German, EveryMessageOfTheStitcherIsTranslated) {
    speakGerman();
    RecordingWording wording;
    for (int k = 0; k < StitchOutcome::kKindCount; ++k) {
        const auto kind = StitchOutcome::Kind(k);
        StitchOutcome outcome{.kind = kind, .photos = {"/fotos/a.jpg", "/fotos/b.jpg"}, .folder = "/tmp", .message = "x"};
        const bool failure = kind != StitchOutcome::Kind::Stitched && kind != StitchOutcome::Kind::Cancelled;
        EXPECT_EQ(failureReason(outcome, wording).empty(), !failure) << k;
        if (const char* headline = failureHeadline(kind)) wording.translate(headline);
        else EXPECT_FALSE(failure) << k;
    }
    for (int s = 0; s < kStageCount; ++s) wording.translate(stageText(Stage(s)));
    for (int r = 0; r < PhotoReadError::kReasonCount; ++r) readFailure(PhotoReadError::Reason(r), wording);
    for (const StitchOutcome::LeftOut& l : {StitchOutcome::LeftOut{"/a.jpg", 0.4, {}}, {"/a.jpg", 0.4, {"/b.jpg"}}})
        EXPECT_FALSE(leftOutReason(l, 1.0, wording).empty());

    const std::map<QString, QString> catalogue = germanCatalogue();
    ASSERT_GT(wording.texts().size(), size_t(StitchOutcome::kKindCount));
    for (const std::string& english : wording.texts()) {
        const QString text = QString::fromStdString(english);
        const auto entry = catalogue.find(text);
        ASSERT_NE(entry, catalogue.end()) << english << " is not in the German catalogue";
        EXPECT_FALSE(entry->second.isEmpty()) << english << " has no finished German translation";
        EXPECT_NE(l10n::localized(english.c_str()), text) << english << " shows in English";
    }
}

}  // namespace
