/*
 * Sets up the main window's behaviour: builds the menu bar, routes menu commands either to
 * callbacks the owner sets or to notifications on the default notification center, and puts a quit
 * confirmation in front of closing the window. Files handed over by the desktop arrive through a
 * filter on the application object, are sorted into accepted and refused, and are posted or
 * reported together when a zero-interval timer fires. applicationDidFinishLaunching needs the
 * window set first; the action setters can come before or after it, since buildMenus and the
 * setters each read what the other stored.
 */
#include "shell/appdelegate.h"

#include "platform/filepath.h"
#include "base/processtuning.h"

#include "platform/dialogs.h"
#include "platform/imagetypes.h"
#include "platform/localization.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "platform/urlopener.h"
#include "platform/userdefaults.h"
#include "resultview/imageprocessview.h"
#include "shell/buildinfo.h"
#include "shell/titlebarview.h"
#include "shell/windowaccessoryview.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace {

// "&Quit %1" and the like: one sentence for the translators, with the name
// and the Alt key's letter where their language puts them.
QString withName(const char* english, const QString& name) {
    // arg fills %1 after translation, so a translation may put the name and the & wherever its
    // grammar needs.
    return l10n::localized(english).arg(name);
}

// Desktop open-file requests reach the application object. A filter of its
// own, because an application-wide filter also sees every event of the
// window, which the delegate already watches.
class FileOpenFilter final : public QObject {
public:
    FileOpenFilter(QObject* parent, std::function<void(const QString&)> open) : QObject(parent), m_fnOpen(std::move(open)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only FileOpen events sent to the application object itself are taken; true stops their
        // further handling, false lets every other event through.
        if (event->type() != QEvent::FileOpen || watched != QCoreApplication::instance()) return false;
        m_fnOpen(static_cast<QFileOpenEvent*>(event)->file());
        return true;
    }

private:
    std::function<void(const QString&)> m_fnOpen;
};

}  // namespace

// The single verdict source; applicationOpenFile sorts files by it and refusalMessage words its
// result.
OpenFileVerdict openFileVerdict(const QString& path) {
    return admissionOf(path);
}

QString refusalMessage(const QString& path, OpenFileVerdict verdict) {
    // Empty for an accepted file, so a caller can tell accepted from refused by the text alone.
    if (verdict == OpenFileVerdict::Accepted) return {};
    const QString name = filepath::displayName(path);
    // A file that is not an image lists the readable types; every other refusal shows the
    // translated reason from admissionReason.
    if (verdict == OpenFileVerdict::NotImage)
        return l10n::localized(QT_TRANSLATE_NOOP("Seamline", "%1: not a photo type the app reads (%2)"))
            .arg(name, imageFileTypes().join(QLatin1String(", ")));
    return l10n::localized(QT_TRANSLATE_NOOP("Seamline", "%1: %2")).arg(name, l10n::localized(admissionReason(verdict)));
}

// The timer is parented to the delegate and goes with it.
AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent),
      // Queued, so that a close under way finishes before the application
      // asks its windows to close.
      m_fnTerminate([] {
          QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
      }),
      m_timerOpenedFiles(new QTimer(this)) {
    // Zero interval: fires once the requests already queued have been taken.
    m_timerOpenedFiles->setSingleShot(true);
    m_timerOpenedFiles->setInterval(0);
    connect(m_timerOpenedFiles, &QTimer::timeout, this, &AppDelegate::postOpenedFiles);
    // Without an application object no desktop open requests are caught; the filter is parented to
    // the delegate.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(new FileOpenFilter(this, [this](const QString& path) { applicationOpenFile(path); }));
}

AppDelegate::~AppDelegate() {
    // The window can outlive the delegate, so the filter is taken off before this object is gone.
    if (m_window) m_window->removeEventFilter(this);
    // Once placed, the menu bar belongs to the window.
    if (m_menuBar && !m_menuBar->parent()) delete m_menuBar;
}

QMainWindow* AppDelegate::window() const {
    return m_window;
}

void AppDelegate::setWindow(QMainWindow* window) {
    m_window = window;
}

TitleBarView* AppDelegate::viewTitleBar() const {
    return m_viewTitleBar;
}

void AppDelegate::setViewTitleBar(TitleBarView* view) {
    m_viewTitleBar = view;
}

void AppDelegate::setImportAction(std::function<void()> onImport) {
    m_fnImport = std::move(onImport);
    // The item exists only after buildMenus; before that this only stores the function, which
    // buildMenus then reads.
    if (m_menuItemOpen) m_menuItemOpen->setEnabled(bool(m_fnImport));
}

void AppDelegate::setStitchAction(std::function<void()> onStitch) {
    m_fnStitch = std::move(onStitch);
    // Re-applies the stored flag, since the item needs both the flag and an action.
    setStitchEnabled(m_bCanStitch);
}

void AppDelegate::setStitchEnabled(bool enabled) {
    m_bCanStitch = enabled;
    // A std::function converts to bool, so the item stays off while no stitch action is set,
    // whatever the flag says.
    if (m_menuItemStitch) m_menuItemStitch->setEnabled(enabled && m_fnStitch);
}

void AppDelegate::setPhotosAction(std::function<void(bool)> showPhotos) {
    m_fnPhotos = std::move(showPhotos);
    if (m_menuItemPhotos) m_menuItemPhotos->setEnabled(bool(m_fnPhotos));
}

void AppDelegate::setPhotosShown(bool shown) {
    m_bPhotosShown = shown;
    // Only the check mark moves; setChecked does not emit triggered, so m_fnPhotos is not called
    // back.
    if (m_menuItemPhotos) m_menuItemPhotos->setChecked(shown);
}

// Replaces the queued quit set in the constructor; windowShouldClose calls it after closing the
// window, and an empty function skips that step.
void AppDelegate::setTerminate(std::function<void()> terminate) {
    m_fnTerminate = std::move(terminate);
}

QMenuBar* AppDelegate::menuBar() const {
    return m_menuBar;
}

void AppDelegate::applicationWillFinishLaunching() {
    UserDefaults::standard().setBool(false, QStringLiteral("NSFullScreenMenuItemEverywhere"));
}

void AppDelegate::applicationDidFinishLaunching() {
    // Without a window nothing is set up: no filter, no menus, no title.
    if (!m_window) return;
    m_window->installEventFilter(this);
    QApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    buildMenus();
    if (m_viewTitleBar) {
        // The platform's title bar stays, so it carries the same title as the
        // strip: task bars and window lists show it.
        m_window->setWindowTitle(m_viewTitleBar->title());
        connect(m_viewTitleBar, &TitleBarView::titleChanged, m_window, &QWidget::setWindowTitle);
        windowaccessory::addViewToTitleBar(*m_window, m_viewTitleBar, 0);
        // The menu bar goes into the strip instead of the window's own menu area.
        m_viewTitleBar->setLeadingWidget(m_menuBar);
    } else {
        m_window->setWindowTitle(l10n::applicationName());
        m_window->setMenuBar(m_menuBar);
    }
}

void AppDelegate::buildMenus() {
    const QString name = l10n::applicationName();
    // Made without a parent; it gets one only once placed, which the destructor checks before
    // deleting it.
    m_menuBar = new QMenuBar;

    // Each item is parented to the delegate; a null menu makes an item that sits in no menu.
    auto action = [this](QMenu* menu, const QString& title, std::function<void()> fn,
                         QList<QKeySequence> keys = {}) {
        auto* item = new QAction(title, this);
        item->setShortcuts(keys);
        // fn is moved into the slot, so each item holds its own copy of the function.
        connect(item, &QAction::triggered, this, [fn = std::move(fn)] { fn(); });
        if (menu) menu->addAction(item);
        return item;
    };
    // Gives a function that posts the named notification; the item does not know who listens.
    auto post = [](const char* name) {
        return [name] { NotificationCenter::defaultCenter().post(QString::fromLatin1(name)); };
    };

    // Every menu and item has its Alt key letter (&), chosen per language by the translation.
    m_menuFile = m_menuBar->addMenu(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "&File")));
    m_menuItemOpen = action(m_menuFile, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "&Import")), [this] {
        if (m_fnImport) m_fnImport();
    }, QKeySequence::keyBindings(QKeySequence::Open));
    // Enabled only when an import action is already set; setImportAction updates it later.
    m_menuItemOpen->setEnabled(bool(m_fnImport));
    // Return on the main keyboard and Enter on the keypad.
    m_menuItemStitch = action(m_menuFile, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "&Stitch")), [this] {
        if (m_fnStitch) m_fnStitch();
    }, {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    m_menuItemStitch->setEnabled(m_bCanStitch && m_fnStitch);
    m_menuItemSave = action(m_menuFile, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "&Export")), post(notif::kSave),
                            QKeySequence::keyBindings(QKeySequence::Save));
    // Above this budget a panorama is made in strips through files on disk.
    m_menuItemMemoryLimit = action(m_menuFile, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Memory &Limit…")),
                                   [this] { onMemoryLimit(); });
    // Slower: every pair matched and the directions refined by OpenCV's own
    // adjuster, the plain stitcher's result to the pixel.
    m_menuItemExhaustive = action(m_menuFile, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Match Every &Pair")), [this] {
        // A checkable action toggles before triggered is emitted, so the saved value is the new
        // state.
        if (m_menuItemExhaustive)
            UserDefaults::standard().setBool(m_menuItemExhaustive->isChecked(), QString::fromLatin1(ImageProcessView::kExhaustiveKey));
    });
    m_menuItemExhaustive->setCheckable(true);
    // The check mark starts from the saved setting, read once when the menus are built.
    m_menuItemExhaustive->setChecked(UserDefaults::standard().boolForKey(QString::fromLatin1(ImageProcessView::kExhaustiveKey)));
    m_menuItemExhaustive->setStatusTip(l10n::localized(QT_TRANSLATE_NOOP(
        "Seamline", "Match every pair of photos instead of the likely neighbours: slower on large sets")));
    m_menuFile->addSeparator();
    // Some platform themes bind no key to Quit (Windows conventions); Linux desktops use Ctrl+Q.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty()) quitKeys << QKeySequence(Qt::CTRL | Qt::Key_Q);
    m_menuItemQuit = action(m_menuFile, withName(QT_TRANSLATE_NOOP("Seamline", "&Quit %1"), name), [this] { onQuit(); },
                            quitKeys);
    // QuitRole and AboutRole let Qt move these items where the platform's conventions put them.
    m_menuItemQuit->setMenuRole(QAction::QuitRole);

    m_menuView = m_menuBar->addMenu(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "&View")));
    // Ctrl+= as well, for keyboards where + needs Shift.
    m_menuItemZoomIn = action(m_menuView, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Zoom &In")), post(notif::kZoomIn),
                              QKeySequence::keyBindings(QKeySequence::ZoomIn) << QKeySequence(Qt::CTRL | Qt::Key_Equal));
    m_menuItemZoomOut = action(m_menuView, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Zoom &Out")), post(notif::kZoomOut),
                               QKeySequence::keyBindings(QKeySequence::ZoomOut));
    m_menuView->addSeparator();
    m_menuItemZoomtoFit = action(m_menuView, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Zoom to &Fit")), post(notif::kZoomtoFit),
                                 {QKeySequence(Qt::CTRL | Qt::Key_9)});
    m_menuItemNormalView = action(m_menuView, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "&Normal View")),
                                  post(notif::kNormalView), {QKeySequence(Qt::CTRL | Qt::Key_0)});
    m_menuView->addSeparator();
    // The side panel: the seven adjustments, or the panorama's framing.
    m_menuItemAdjustments = action(m_menuView, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "&Adjustments")),
                                   post(notif::kShowAdjustments), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)});
    m_menuItemFraming = action(m_menuView, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Fra&ming")),
                               post(notif::kShowFraming), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)});
    // The photo list, back at any time, beside the panorama.
    m_menuItemPhotos = action(m_menuView, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "&Photos")), [this] {
        // Passes the state after the click: checking the item asks for the photos to be shown,
        // unchecking for them to be hidden.
        if (m_fnPhotos && m_menuItemPhotos) m_fnPhotos(m_menuItemPhotos->isChecked());
    }, {QKeySequence(Qt::CTRL | Qt::Key_L)});
    m_menuItemPhotos->setCheckable(true);
    // Starts from what setPhotosShown stored before the menus existed.
    m_menuItemPhotos->setChecked(m_bPhotosShown);
    m_menuItemPhotos->setEnabled(bool(m_fnPhotos));

    m_menuWindow = m_menuBar->addMenu(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "&Window")));
    m_menuItemMinimize = action(m_menuWindow, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Mi&nimize")), [this] {
        if (m_window) m_window->showMinimized();
    }, {QKeySequence(Qt::CTRL | Qt::Key_M)});
    m_menuItemZoom = action(m_menuWindow, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "&Zoom")), [this] {
        // Toggles between maximised and normal size.
        if (m_window) m_window->isMaximized() ? m_window->showNormal() : m_window->showMaximized();
    });
    m_menuWindow->addSeparator();
    // Linux has no application menu and no hiding of applications: "Hide"
    // minimises the app's windows and "Show All" brings them back. Hiding the
    // other applications has no counterpart, so that item stays out of the menus.
    m_menuItemHide = action(m_menuWindow, withName(QT_TRANSLATE_NOOP("Seamline", "&Hide %1"), name), [] {
        // Only visible top-level widgets are minimised; hidden ones stay hidden.
        for (QWidget* w : QApplication::topLevelWidgets()) if (w->isVisible()) w->showMinimized();
    });
    // Made in no menu and disabled, so the member exists without showing anywhere.
    m_menuItemHideOthers = action(nullptr, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Hide Others")), [] {});
    m_menuItemHideOthers->setEnabled(false);
    m_menuItemShowAll = action(m_menuWindow, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "&Show All")), [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Clears only the minimised bit, keeping a maximised or full-screen state, and adds
            // WindowActive to bring the window forward.
            if (w->isMinimized()) w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        }
    });

    m_menuHelp = m_menuBar->addMenu(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "&Help")));
    m_menuItemFeedback = action(m_menuHelp, l10n::localized(QT_TRANSLATE_NOOP("Seamline", "&Feedback")), [this] { onFeedback(); });
    m_menuHelp->addSeparator();
    m_menuItemAbout = action(m_menuHelp, withName(QT_TRANSLATE_NOOP("Seamline", "&About %1"), name), [this] { onAbout(); });
    m_menuItemAbout->setMenuRole(QAction::AboutRole);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // The event's type first: the window's destructor still sends it events,
    // and comparing with the QPointer<QMainWindow> then casts what is no
    // longer a QMainWindow to one.
    const QEvent::Type type = event->type();
    // Only the watched window's close and resize are handled; everything else goes on to the base
    // filter.
    if ((type == QEvent::Close || type == QEvent::Resize) && m_window && watched == m_window) {
        if (type == QEvent::Close && !m_bQuitting) {
            // After Quit the close under way goes ahead; otherwise it is refused.
            if (windowShouldClose()) return false;
            // Refused: ignore keeps the window open and true stops the event here.
            event->ignore();
            return true;
        }
        // A resize is only announced as a notification; the event still reaches the window.
        if (type == QEvent::Resize) windowDidResize();
    }
    return QObject::eventFilter(watched, event);
}

bool AppDelegate::applicationOpenFile(const QString& path) {
    const OpenFileVerdict verdict = openFileVerdict(path);
    // Each request restarts the single-shot timer, so a burst of files ends in one postOpenedFiles
    // call.
    m_timerOpenedFiles->start();
    // Refused ones are named together in one alert once the batch is in.
    if (verdict != OpenFileVerdict::Accepted) {
        m_arrRefusedFiles << refusalLine(path, verdict);
        return false;
    }
    m_arrOpenedFiles << path;
    return true;
}

void AppDelegate::postOpenedFiles() {
    // Both lists are emptied before anything is posted, so files arriving while the alert is up
    // start a new batch.
    const QStringList files = std::exchange(m_arrOpenedFiles, {});
    const QStringList refused = std::exchange(m_arrRefusedFiles, {});
    if (!files.isEmpty())
        NotificationCenter::defaultCenter().post(notif::kImportImage, {}, {{QStringLiteral("fileNames"), files}});
    alertRefusedFiles(m_window, refused);
}

bool AppDelegate::windowShouldClose() {
    AlertSpec request;
    request.messageText = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Quit the app?"));
    request.informativeText = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Are you sure you want to quit the app?"));
    request.defaultButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Quit"));
    request.alternateButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Cancel"));
    // Any answer but the default Quit button leaves everything as it was and refuses the close.
    if (dialogService().runAlert(m_window, request) != kAlertDefaultReturn) return false;
    // Set before close(), so the Close event this sends passes the filter instead of asking again.
    m_bQuitting = true;
    // Does nothing when this answers the window's own close, which then goes ahead.
    if (m_window) m_window->close();
    // Then the application is asked to quit, by default through the queued quit from the
    // constructor.
    if (m_fnTerminate) m_fnTerminate();
    return true;
}

void AppDelegate::onMemoryLimit() {
    const QString key = QString::fromLatin1(ImageProcessView::kMemoryLimitKey);
    constexpr double kGigabyte = 1024.0 * 1024 * 1024;
    // Stored in megabytes and shown in gigabytes: 3072 reads as 3.0; zero or unset shows the
    // default limit instead.
    const qint64 megabytes = UserDefaults::standard().integerForKey(key);
    NumberSpec request;
    request.title = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Memory Limit"));
    request.label = l10n::localized(QT_TRANSLATE_NOOP(
        "Seamline", "Gigabytes a stitch may use. A panorama that needs more is made in strips through files on disk."));
    // defaultMemoryLimit is divided by 2^30, so a limit of 8589934592 shows as 8.0.
    request.value = megabytes > 0 ? double(megabytes) / 1024 : defaultMemoryLimit() / kGigabyte;
    request.minimum = 0.5;
    request.maximum = 1024;
    request.decimals = 1;
    // A cancelled dialog gives nothing and the setting stays; 1.5 entered is stored as
    // lround(1536) = 1536 megabytes.
    if (const std::optional<double> gigabytes = dialogService().askNumber(m_window, request))
        UserDefaults::standard().setInteger(qint64(std::lround(*gigabytes * 1024)), key);
}

void AppDelegate::onQuit() {
    // Quit goes through the same confirmation as closing the window; its answer is not needed
    // here.
    windowShouldClose();
}

void AppDelegate::windowDidResize() {
    NotificationCenter::defaultCenter().post(notif::kWindowResize);
}

void AppDelegate::onFeedback() {
    const QString address = buildinfo::feedbackAddress();
    // A mailto link to the feedback address; when nothing opens it, an alert shows the address
    // instead.
    if (urlOpener().openUrl(QUrl(QStringLiteral("mailto:") + address))) return;
    AlertSpec alert;
    alert.messageText = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "No mail program could open a message."));
    alert.informativeText =
        l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Please write your feedback to this address:")) + QStringLiteral("\n\n") + address;
    alert.defaultButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "OK"));
    alert.alternateButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Copy Address"));
    dialogService().beginAlertSheet(m_window, alert, [address](int result) {
        // Only the alternate button copies the address; OK just closes the sheet.
        if (result == kAlertAlternateReturn) copyToClipboard(address);
    });
}

void AppDelegate::bringWindowToFront() {
    if (!m_window) return;
    // Clears only the minimised flag; show, raise and activateWindow then bring the window
    // forward.
    if (m_window->isMinimized()) m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AppDelegate::onAbout() {
    const QString name = l10n::applicationName();
    AlertSpec about;
    // The heading is the application name followed by the build version.
    about.messageText = QStringLiteral("%1 %2").arg(name, buildinfo::buildVersion());
    about.informativeText =
        l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Stitches overlapping photos into one panorama.")) + QStringLiteral("\n\n") +
        l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Copyright © %1 The %2 developers.")).arg(buildinfo::copyrightYear(), name) +
        QStringLiteral("\n\n") +
        l10n::localized(QT_TRANSLATE_NOOP("Seamline", "%1 is free software: you may share and change it under the terms of "
                                                      "the GNU General Public License, version 3 or any later version."))
            .arg(name) +
        QStringLiteral(" ") +
        l10n::localized(QT_TRANSLATE_NOOP("Seamline", "It comes with ABSOLUTELY NO WARRANTY, to the extent permitted by law."));
    about.defaultButton = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "OK"));
    // No callback: the sheet only informs, and its answer is not read.
    dialogService().beginAlertSheet(m_window, about, nullptr);
}
