/*
 * Tests the shell's app delegate from outside, through its public calls, its menus and the
 * notifications it posts. It covers which paths the delegate accepts to open and how accepted ones
 * are collected into a single import post. It also checks the menus built on launch: titles,
 * shortcuts and Alt keys per language. Items are checked for running the actions set on the
 * delegate, posting notifications, asking through scripted dialogs, or opening a mail link through
 * a recording opener. ShellFixture adds file helpers to the temporary settings of AppIdentity, and
 * Launched wires a window, title bar and termination counter before running both launch calls in
 * order.
 */
#include "platform/filepath.h"
#include "platform/notificationnames.h"
#include "platform/userdefaults.h"
#include "resultview/imageprocessview.h"
#include "shell/appdelegate.h"
#include "shell/titlebarview.h"
#include "shelltestsupport.h"
#include "base/processtuning.h"
#include "support/recordingurlopener.h"
#include "support/scripteddialogs.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <fstream>
#include <set>

namespace {

using shelltest::NotificationRecorder;
using shelltest::runFor;
using shelltest::runUntil;

class ShellFixture : public shelltest::AppIdentity {
protected:
    // Gives the file one byte so it exists as a regular, non-empty file; a failed open is only an
    // expectation failure, and the path is still returned.
    QString makeFile(const QString& name) {
        const QString path = QDir(QString::fromStdString(m_dir.path().string())).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return path;
    }
    // Builds a path inside the temporary directory without creating anything; folder({}) is used
    // below as the directory itself.
    QString folder(const QString& name) { return QDir(QString::fromStdString(m_dir.path().string())).filePath(name); }
};

using OpenFiles = ShellFixture;

// Every file here holds the same byte, so each verdict can come only from the path's kind,
// permissions and name ending.
TEST_F(OpenFiles, ExistingPhotosOnlyByTheirNamesEnding) {
    // A directory whose name ends in .jpg, so the Folder verdict is reached on a name that would
    // otherwise pass.
    QDir(folder({})).mkdir(QStringLiteral("folder.jpg"));
    // A named pipe with a photo ending checks the NotAFile verdict; mkfifo returns 0 on success.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder("pipe.jpg")).constData(), 0600), 0);
    QDir(folder({})).mkdir(QStringLiteral("closed"));
    // The file is made before the directory's permissions are set to 0, since nothing can be
    // created inside afterwards.
    const QString inClosed = makeFile("closed/inside.jpg");
    ::chmod(QFile::encodeName(folder("closed")).constData(), 0);
    // A name that is not UTF-8 is opened by its bytes.
    const QString latin1 = filepath::fromBytes(QFile::encodeName(folder({})) + "/\xC9t\xE9.jpg");
    // The file is created through the raw bytes of its path, so it exists under exactly the name
    // that openFileVerdict is given.
    std::ofstream(filepath::toBytes(latin1).toStdString()) << "x";

    // `says` is a fragment the refusal message must contain; the empty fragment of accepted cases
    // is contained in any string, so only the emptiness check below constrains them.
    struct Case { QString path; OpenFileVerdict verdict; const char* says; };
    std::vector<Case> cases = {
        {makeFile("IMG_0001.JPG"), OpenFileVerdict::Accepted, ""},
        {makeFile("photojpg"), OpenFileVerdict::Accepted, ""},   // no dot needed
        {makeFile("b.tiff"), OpenFileVerdict::Accepted, ""},
        {latin1, OpenFileVerdict::Accepted, ""},
        {makeFile("notes.txt"), OpenFileVerdict::NotImage, "not a photo type"},
        {folder("missing.jpg"), OpenFileVerdict::Missing, "no such file"},
        {folder("folder.jpg"), OpenFileVerdict::Folder, "a folder, not a photo"},
        {folder("pipe.jpg"), OpenFileVerdict::NotAFile, "not a regular file"},
        {QString(), OpenFileVerdict::Missing, "no such file"},
    };
    // The permission case is added only when asUser reports active, since only then is the closed
    // directory's denial checked.
    testsupport::WithoutFileAccessOverride asUser;
    if (asUser.active()) cases.push_back({inClosed, OpenFileVerdict::PermissionDenied, "permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(openFileVerdict(c.path), c.verdict);
        EXPECT_TRUE(refusalMessage(c.path, c.verdict).contains(QString::fromLatin1(c.says)));
        // The message is empty exactly for Accepted, so every refusal carries some text.
        EXPECT_EQ(refusalMessage(c.path, c.verdict).isEmpty(), c.verdict == OpenFileVerdict::Accepted);
    }
}

// Files handed to the app that it cannot take are named in an alert, with
// the reason, never dropped without a word.

// Files handed to the app that it cannot take are named in an alert, with
// the reason, never dropped without a word.
TEST_F(OpenFiles, FilesHandedOverTogetherArriveInOnePostInOrder) {
    const QString a = makeFile("a.jpg");
    const QString upper = makeFile("IMG_0001.JPG");
    const QString notes = makeFile("notes.txt");
    const QString b = makeFile("b.png");
    // The recorder subscribes after the files exist, so only posts made by the delegate are seen.
    AppDelegate delegate;
    NotificationRecorder imports(notif::kImportImage);

    EXPECT_TRUE(delegate.applicationOpenFile(a));
    EXPECT_FALSE(delegate.applicationOpenFile(notes));
    // A missing file is refused at once with false, like a file of the wrong type.
    EXPECT_FALSE(delegate.applicationOpenFile(folder("gone.jpg")));
    // A desktop request reaches the application object as an event.
    QFileOpenEvent event(upper);
    // The open event is sent to the application object between two direct calls, and its file must
    // land in the same post, between a and b.
    QApplication::sendEvent(qApp, &event);
    EXPECT_TRUE(delegate.applicationOpenFile(b));
    // Accepted files are not posted during the calls themselves; the post comes later from the
    // event loop.
    EXPECT_TRUE(imports.posts.empty()) << "collected until the burst is over";

    ASSERT_TRUE(runUntil([&] { return !imports.posts.empty(); }));
    // Running a little longer shows no second post follows the first.
    runFor(0.05);
    ASSERT_EQ(imports.posts.size(), 1u);
    EXPECT_FALSE(imports.posts[0].object.isValid());
    // Only accepted files are listed under "fileNames", in the order they arrived, whichever way
    // they came in.
    EXPECT_EQ(imports.posts[0].userInfo.value(QStringLiteral("fileNames")).toStringList(), (QStringList{a, upper, b}));

    // A later request is a burst of its own.
    EXPECT_TRUE(delegate.applicationOpenFile(a));
    // After the first post, a new request starts a new list, so the second post holds only a.
    ASSERT_TRUE(runUntil([&] { return imports.posts.size() == 2; }));
    EXPECT_EQ(imports.posts[1].userInfo.value(QStringLiteral("fileNames")).toStringList(), QStringList{a});
}

TEST_F(OpenFiles, RefusedFilesPostNothing) {
    // Scripted dialogs answer the refusal alerts, so the calls do not block on a real dialog.
    ScopedScriptedDialogs dialogs;
    AppDelegate delegate;
    NotificationRecorder imports(notif::kImportImage);
    EXPECT_FALSE(delegate.applicationOpenFile(makeFile("notes.txt")));
    EXPECT_FALSE(delegate.applicationOpenFile(folder("missing.png")));
    // Gives any delayed post time to appear before checking that none came.
    runFor(0.1);
    EXPECT_TRUE(imports.posts.empty());
}

// A launched delegate with its window and title bar, dialogs scripted and
// termination recorded.
class Launched : public ShellFixture {
protected:
    // The base SetUp runs first so the settings file is in use before launch writes to it; both
    // launch calls run in order, and the window is shown last.
    void SetUp() override {
        ShellFixture::SetUp();
        m_titleBar = new TitleBarView;
        m_window.setCentralWidget(new QWidget);
        m_window.resize(800, 600);
        m_delegate.setWindow(&m_window);
        m_delegate.setViewTitleBar(m_titleBar);
        // Termination is counted instead of ending the test program.
        m_delegate.setTerminate([this] { ++m_nTerminations; });
        m_delegate.applicationWillFinishLaunching();
        m_delegate.applicationDidFinishLaunching();
        m_window.show();
    }

    // The item whose text reads `text` once its Alt key mark is taken out.
    QAction* item(const QString& text) const {
        // Searches every menu in menu bar order and returns the first match, or nullptr; each menu
        // bar action is taken to carry a menu.
        for (QAction* menu : m_delegate.menuBar()->actions())
            for (QAction* a : menu->menu()->actions())
                if (QString(a->text()).remove(QLatin1Char('&')) == text) return a;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the window goes before the delegate, and the
    // dialogs and opener outlive both.
    ScopedScriptedDialogs m_dialogs;
    ScopedRecordingUrlOpener m_opener;
    AppDelegate m_delegate;
    QMainWindow m_window;
    TitleBarView* m_titleBar = nullptr;   // the window's once launched
    int m_nTerminations = 0;
};

TEST_F(Launched, FullScreenMenuDefaultIsOff) {
    QSettings settings(settingsFile(), QSettings::IniFormat);
    // Launch writes this key to the fixture's settings file, so its presence shows the default was
    // stored, not just read.
    ASSERT_TRUE(settings.contains(QStringLiteral("NSFullScreenMenuItemEverywhere")));
    EXPECT_FALSE(settings.value(QStringLiteral("NSFullScreenMenuItemEverywhere")).toBool());
}

TEST_F(Launched, TitleBarViewLiesAcrossTheTopAndTitlesTheWindow) {
    EXPECT_EQ(m_window.menuWidget(), m_titleBar);
    // The strip spans the full width of 800 set in SetUp, with the title bar's own fixed height.
    EXPECT_EQ(m_titleBar->geometry(), QRect(0, 0, 800, TitleBarView::kHeight));
    EXPECT_EQ(m_delegate.menuBar()->parentWidget(), m_titleBar) << "the menus sit at the strip's left";
    EXPECT_EQ(m_window.windowTitle(), QStringLiteral("Seamline"));
    NotificationCenter::defaultCenter().post(notif::kSetWindowTitle, QStringLiteral("/photos/pano.png"));
    // Posting a path sets the title to the app's name, a dash and the file name only.
    EXPECT_EQ(m_window.windowTitle(), QStringLiteral("Seamline - pano.png"));
}

TEST_F(Launched, MenusCarryTheirTitlesAndStandardKeys) {
    QStringList menus;
    for (QAction* menu : m_delegate.menuBar()->actions()) menus << menu->text();
    // Titles keep their & marks here; item() strips them when looking up items.
    EXPECT_EQ(menus, (QStringList{"&File", "&View", "&Window", "&Help"}));
    // An empty key sequence means the item must have no shortcut.
    const std::map<QString, QKeySequence> items{
        {"Import", QKeySequence(QKeySequence::Open)},
        {"Stitch", QKeySequence(Qt::CTRL | Qt::Key_Return)},
        {"Export", QKeySequence(QKeySequence::Save)},
        {"Quit Seamline", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"Zoom In", QKeySequence(QKeySequence::ZoomIn)},
        {"Zoom Out", QKeySequence(QKeySequence::ZoomOut)},
        {"Zoom to Fit", QKeySequence(Qt::CTRL | Qt::Key_9)},
        {"Normal View", QKeySequence(Qt::CTRL | Qt::Key_0)},
        {"Minimize", QKeySequence(Qt::CTRL | Qt::Key_M)},
        {"Zoom", QKeySequence()},
        {"Hide Seamline", QKeySequence()},
        {"Show All", QKeySequence()},
        {"Feedback", QKeySequence()},
        {"About Seamline", QKeySequence()},
    };
    for (const auto& [text, key] : items) {
        const QAction* action = item(text);
        // ASSERT stops the test at the first missing item, since its shortcut cannot be read.
        ASSERT_TRUE(action) << text.toStdString();
        EXPECT_EQ(action->shortcut(), key) << text.toStdString();
    }
}

// Every menu opens with Alt and a letter of its own, and every item in it has
// a letter of its own; in each built-in language.
TEST_F(Launched, AltKeysAreOnePerMenuAndItem) {
    // A default-constructed QLocale copies the current default, which is restored after the loop.
    const QLocale previous;
    for (const QLocale& locale : {QLocale(QLocale::English), QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        // English installs an empty translator, so the untranslated texts are checked; other
        // languages must load their file from the :/i18n resources.
        auto* translator = new QTranslator(qApp);
        if (locale.language() != QLocale::English) {
            ASSERT_TRUE(translator->load(locale, QStringLiteral("seamline"), QStringLiteral("_"), QStringLiteral(":/i18n")));
        }
        QCoreApplication::installTranslator(translator);
        // A fresh delegate per language builds its menus while that translator is installed; only
        // applicationDidFinishLaunching is called.
        AppDelegate delegate;
        QMainWindow window;
        delegate.setWindow(&window);
        delegate.applicationDidFinishLaunching();
        // QKeySequence::mnemonic turns the & mark into Alt plus the letter, and gives an empty
        // sequence when there is none.
        const auto mnemonic = [&](const QString& text) {
            const QKeySequence key = QKeySequence::mnemonic(text);
            EXPECT_FALSE(key.isEmpty()) << locale.name().toStdString() << ": no Alt key in " << text.toStdString();
            return key;
        };
        std::set<QKeySequence> menus;
        for (QAction* menu : delegate.menuBar()->actions()) {
            // insert's second member is false on a repeat, so two menus sharing a letter fail
            // here.
            EXPECT_TRUE(menus.insert(mnemonic(menu->text())).second) << menu->text().toStdString();
            std::set<QKeySequence> items;
            for (QAction* a : menu->menu()->actions()) {
                // Separators have no text and so no letter.
                if (a->isSeparator()) continue;
                EXPECT_TRUE(items.insert(mnemonic(a->text())).second) << a->text().toStdString();
            }
        }
        // The translator is removed and deleted before the next language, so one language's texts
        // never reach the next delegate.
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QLocale::setDefault(previous);
}

TEST_F(Launched, AltAndALetterOpenTheMenu) {
    // Key presses reach the menu bar only once the window is active, and activation may arrive
    // later through the event loop.
    QApplication::setActiveWindow(&m_window);
    ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == &m_window; }));
    // Index 0 is File and index 3 is Help, in the menu order checked above.
    QMenu* file = m_delegate.menuBar()->actions().at(0)->menu();
    QTest::keyClick(&m_window, Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(runUntil([&] { return file->isVisible(); })) << "Alt+F";
    // File is closed first, so Alt+H opens Help rather than moving within an open menu.
    file->close();
    QMenu* help = m_delegate.menuBar()->actions().at(3)->menu();
    QTest::keyClick(&m_window, Qt::Key_H, Qt::AltModifier);
    ASSERT_TRUE(runUntil([&] { return help->isVisible(); })) << "Alt+H";
    help->close();
}

TEST_F(Launched, StitchItemFollowsThePhotoListAndCtrlReturn) {
    // Stitch needs both an action and being enabled; each is checked missing in turn.
    EXPECT_FALSE(item("Stitch")->isEnabled()) << "nothing to stitch with yet";
    int stitches = 0;
    m_delegate.setStitchAction([&] { ++stitches; });
    EXPECT_FALSE(item("Stitch")->isEnabled()) << "fewer than two photos";
    m_delegate.setStitchEnabled(true);
    ASSERT_TRUE(item("Stitch")->isEnabled());
    QApplication::setActiveWindow(&m_window);
    ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == &m_window; }));
    QTest::keyClick(&m_window, Qt::Key_Return, Qt::ControlModifier);
    // Ctrl with keypad Enter counts like Ctrl+Return, which brings the count to 2.
    QTest::keyClick(&m_window, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(stitches, 2);
    m_delegate.setStitchEnabled(false);
    // Once disabled, the shortcut no longer runs the action.
    QTest::keyClick(&m_window, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(stitches, 2);
}

TEST_F(Launched, AboutTellsTheVersionTheLicenceAndThatThereIsNoWarranty) {
    // trigger runs synchronously, so the alert is already recorded when it returns.
    item("About Seamline")->trigger();
    ASSERT_EQ(m_dialogs->alerts.size(), 1u);
    const AlertSpec& about = m_dialogs->alerts[0].alert;
    // The heading is the app's name, a space and the build version.
    EXPECT_EQ(about.messageText, QStringLiteral("Seamline ") + buildinfo::buildVersion());
    for (const char* says : {"GNU General Public License, version 3 or any later version", "NO WARRANTY", "Copyright"})
        EXPECT_TRUE(about.informativeText.contains(QLatin1String(says))) << says << " in " << about.informativeText.toStdString();
}

TEST_F(Launched, ViewAndExportItemsPostTheirNotifications) {
    const std::map<QString, const char*> posts{{"Export", notif::kSave},         {"Zoom In", notif::kZoomIn},
                                               {"Zoom Out", notif::kZoomOut},    {"Zoom to Fit", notif::kZoomtoFit},
                                               {"Normal View", notif::kNormalView}};
    for (const auto& [text, name] : posts) {
        // Each recorder lives for one iteration only, so a count of one belongs to that item
        // alone.
        NotificationRecorder recorder(name);
        item(text)->trigger();
        EXPECT_EQ(recorder.posts.size(), 1u) << text.toStdString();
    }
}

TEST_F(Launched, StandardKeysReachTheMenuItems) {
    int imports = 0;
    m_delegate.setImportAction([&] { ++imports; });
    QApplication::setActiveWindow(&m_window);
    ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == &m_window; }));
    struct Case { QKeyCombination key; const char* posts; };
    // Ctrl+Plus and Ctrl+Equal both reach Zoom In.
    for (const Case& c : {Case{Qt::CTRL | Qt::Key_S, notif::kSave}, Case{Qt::CTRL | Qt::Key_Plus, notif::kZoomIn},
                          Case{Qt::CTRL | Qt::Key_Equal, notif::kZoomIn}, Case{Qt::CTRL | Qt::Key_Minus, notif::kZoomOut},
                          Case{Qt::CTRL | Qt::Key_9, notif::kZoomtoFit}, Case{Qt::CTRL | Qt::Key_0, notif::kNormalView}}) {
        NotificationRecorder recorder(c.posts);
        QTest::keyClick(&m_window, c.key.key(), c.key.keyboardModifiers());
        EXPECT_EQ(recorder.posts.size(), 1u) << QKeySequence(c.key).toString().toStdString();
    }
    QTest::keyClick(&m_window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(imports, 1);
    // Cancel is scripted so Ctrl+Q asks the question without terminating.
    m_dialogs->alertAnswers = {kAlertAlternateReturn};
    QTest::keyClick(&m_window, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(m_dialogs->alerts.size(), 1u);
    EXPECT_EQ(m_dialogs->alerts[0].alert.messageText, QStringLiteral("Quit the app?"));
}

TEST_F(Launched, ImportRunsTheMainViewsImportOnceConnected) {
    // Import stays disabled until an action is set.
    EXPECT_FALSE(item("Import")->isEnabled());
    int imports = 0;
    m_delegate.setImportAction([&] { ++imports; });
    EXPECT_TRUE(item("Import")->isEnabled());
    item("Import")->trigger();
    EXPECT_EQ(imports, 1);
}

TEST_F(Launched, FeedbackWritesAMailToTheBuildsAddress) {
    item("Feedback")->trigger();
    // The recording opener keeps the URL instead of opening it, and reports the opening as taken
    // by default.
    ASSERT_EQ(m_opener.opened().size(), 1u);
    EXPECT_EQ(m_opener.opened()[0], QUrl(QStringLiteral("mailto:") + buildinfo::feedbackAddress()));
    EXPECT_EQ(m_opener.opened()[0].scheme(), QStringLiteral("mailto"));
}

// No mail program took the message: an alert gives the address, to select
// or to copy with a button, instead of nothing at all.
TEST_F(Launched, FeedbackWithoutAMailProgramGivesTheAddressToCopy) {
    // The opener now reports failure; the clipboard is cleared and the alternate button scripted,
    // so copied text proves the Copy Address answer.
    m_opener.setAnswer(false);
    QGuiApplication::clipboard()->clear();
    m_dialogs->alertAnswers = {kAlertAlternateReturn};
    item("Feedback")->trigger();
    ASSERT_EQ(m_opener.opened().size(), 1u);
    ASSERT_EQ(m_dialogs->alerts.size(), 1u);
    const AlertSpec& alert = m_dialogs->alerts[0].alert;
    EXPECT_EQ(alert.messageText, QStringLiteral("No mail program could open a message."));
    EXPECT_TRUE(alert.informativeText.endsWith(buildinfo::feedbackAddress())) << alert.informativeText.toStdString();
    EXPECT_EQ(alert.alternateButton, QStringLiteral("Copy Address"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), buildinfo::feedbackAddress());

    m_opener.setAnswer(true);
    item("Feedback")->trigger();
    // With success reported, the alert count stays at one from the first attempt.
    EXPECT_EQ(m_dialogs->alerts.size(), 1u) << "a mail program took it: nothing more to say";
}

// View > Photos shows and hides the photo list, its mark following the list
// however it comes and goes.
TEST_F(Launched, PhotosItemShowsAndHidesTheList) {
    QAction* photos = item("Photos");
    ASSERT_NE(photos, nullptr);
    // Photos stays disabled until setPhotosAction is called.
    EXPECT_FALSE(photos->isEnabled()) << "nothing to show before the window says how";
    std::vector<bool> asked;
    m_delegate.setPhotosAction([&](bool shown) { asked.push_back(shown); });
    EXPECT_TRUE(photos->isCheckable());
    EXPECT_TRUE(photos->isChecked());
    // Each trigger toggles the mark and passes the new state, first false and then true.
    photos->trigger();
    photos->trigger();
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
    // setPhotosShown changes the mark from outside, so the item follows the list.
    m_delegate.setPhotosShown(false);
    EXPECT_FALSE(photos->isChecked());
    // Ctrl+L triggers the item from its unchecked state, so the last state asked for is true.
    QTest::keyClick(&m_window, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(asked.back(), true);
}

TEST_F(Launched, CloseAndQuitAskTheSameQuestion) {
    struct Case { const char* how; int answer; bool quits; };
    for (const Case& c : {Case{"close, Cancel", kAlertAlternateReturn, false}, Case{"Quit item, Cancel", kAlertAlternateReturn, false},
                          Case{"close, Quit", kAlertDefaultReturn, true}}) {
        SCOPED_TRACE(c.how);
        // Alerts are cleared each round, so the count of one belongs to that way of asking alone.
        m_dialogs->alerts.clear();
        m_dialogs->alertAnswers = {c.answer};
        // The case's label decides whether the window's close or the Quit item asks.
        if (QString::fromLatin1(c.how).startsWith(QLatin1String("close"))) m_window.close();
        else item("Quit Seamline")->trigger();
        ASSERT_EQ(m_dialogs->alerts.size(), 1u);
        const AlertSpec& alert = m_dialogs->alerts[0].alert;
        // The question is a separate alert, not a sheet on the window.
        EXPECT_FALSE(m_dialogs->alerts[0].sheet);
        EXPECT_EQ(alert.messageText, QStringLiteral("Quit the app?"));
        EXPECT_EQ(alert.informativeText, QStringLiteral("Are you sure you want to quit the app?"));
        EXPECT_EQ(alert.defaultButton, QStringLiteral("Quit"));
        EXPECT_EQ(alert.alternateButton, QStringLiteral("Cancel"));
        EXPECT_TRUE(alert.otherButton.isEmpty());
        // The Quit answer hides the window and terminates once; Cancel keeps it open. The Quit
        // case comes last since it leaves the window closed.
        EXPECT_EQ(m_window.isVisible(), !c.quits);
        EXPECT_EQ(m_nTerminations, c.quits ? 1 : 0);
    }
}

TEST_F(Launched, QuitItemWithQuitClosesAndTerminates) {
    m_dialogs->alertAnswers = {kAlertDefaultReturn};
    // onQuit is called directly, as the Quit item does.
    m_delegate.onQuit();
    EXPECT_FALSE(m_window.isVisible());
    EXPECT_EQ(m_nTerminations, 1);
    // The window's close after a Quit answer does not ask again.
    EXPECT_EQ(m_dialogs->alerts.size(), 1u) << "closing after the answer does not ask again";
}

TEST_F(Launched, EveryResizePostsWindowResize) {
    struct ResizeCounter : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            // Resize events are counted and still passed on to the window, since the filter
            // returns false.
            count += e->type() == QEvent::Resize;
            return false;
        }
    } resizes;
    m_window.installEventFilter(&resizes);
    NotificationRecorder posts(notif::kWindowResize);
    for (QSize size : {QSize(900, 600), QSize(900, 650), QSize(700, 500)}) {
        m_window.resize(size);
        // Waits for each size to take effect before the next, so each resize is delivered.
        ASSERT_TRUE(runUntil([&] { return m_window.size() == size; }));
    }
    EXPECT_GE(resizes.count, 3);
    // One post per resize event the window got, which can be more than the three sizes asked for.
    EXPECT_EQ(int(posts.posts.size()), resizes.count);
}

}  // namespace

// The memory limit is the person's: asked in gigabytes, starting from the
// engine's default, kept in megabytes for the next stitch; Cancel keeps it.
TEST_F(Launched, MemoryLimitIsAskedAndKept) {
    const QString key = QString::fromLatin1(ImageProcessView::kMemoryLimitKey);
    // A stored 0 makes the dialog start from the engine's default, shown in gigabytes as bytes
    // divided by 1024³.
    UserDefaults::standard().setInteger(0, key);
    QAction* limit = item(QString::fromUtf8("Memory Limit…"));
    ASSERT_TRUE(limit);
    m_dialogs->numberAnswers = {2.5};
    limit->trigger();
    ASSERT_EQ(m_dialogs->numberDialogs.size(), 1u);
    EXPECT_DOUBLE_EQ(m_dialogs->numberDialogs[0].value, defaultMemoryLimit() / (1024.0 * 1024 * 1024));
    // 2.5 GB is kept as 2.5 × 1024 = 2560 megabytes.
    EXPECT_EQ(UserDefaults::standard().integerForKey(key), 2560);

    // No answer is left in numberAnswers, so this dialog counts as cancelled.
    limit->trigger();   // cancelled
    ASSERT_EQ(m_dialogs->numberDialogs.size(), 2u);
    // The dialog now starts from the kept value, 2560 / 1024 = 2.5.
    EXPECT_DOUBLE_EQ(m_dialogs->numberDialogs[1].value, 2.5);
    EXPECT_EQ(UserDefaults::standard().integerForKey(key), 2560);
}
