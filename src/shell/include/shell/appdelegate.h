#pragma once

#include "photolist/fileadmission.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
class QTimer;
class TitleBarView;

// Why a file handed to the app is or is not taken.
using OpenFileVerdict = Admission;

// A regular file (links followed) whose lower-cased name ends with an image
// type (a plain suffix test: "photojpg" passes).
OpenFileVerdict openFileVerdict(const QString& path);
// A line for the terminal about a refused file; empty when it was accepted.
QString refusalMessage(const QString& path, OpenFileVerdict verdict);

// The application delegate: prepares the main window (title bar view, menus),
// asks before quitting, announces resizes, takes in files handed to the app
// and opens the feedback mail.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    QMainWindow* window() const;
    void setWindow(QMainWindow* window);
    TitleBarView* viewTitleBar() const;
    void setViewTitleBar(TitleBarView* view);
    // What File > Import runs (MainView's onImport); the item is disabled without it.
    void setImportAction(std::function<void()> onImport);
    // What File > Stitch (Ctrl+Return) runs, and whether it can now: two
    // photos or more in the list.
    void setStitchAction(std::function<void()> onStitch);
    void setStitchEnabled(bool enabled);
    // What View > Photos does (MainView's setPhotosShown), and its check mark
    // kept with the list's visibility.
    void setPhotosAction(std::function<void(bool shown)> showPhotos);
    void setPhotosShown(bool shown);
    // What quitting the application does once confirmed (QCoreApplication::quit
    // by default; tests record it instead).
    void setTerminate(std::function<void()> terminate);

    // Before the window is shown: the full-screen menu default off.
    void applicationWillFinishLaunching();
    // Takes the window's close and resize events, lays the title bar view
    // across the window's top, and builds the menus with their final titles.
    void applicationDidFinishLaunching();
    // Always: the app ends with its window.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

    // An open-file request (command line, desktop). Accepted paths are
    // collected and posted together, in order, in one "importImage" once the
    // current burst of requests is over; refused ones are named, with the
    // reason, in one alert then.
    bool applicationOpenFile(const QString& path);

    // "Quit the app?": true (window closed, application ending) after Quit.
    bool windowShouldClose();
    void windowDidResize();
    // A new mail to the feedback address; when no mail program takes it, an
    // alert gives the address to copy.
    void onFeedback();
    void onQuit();
    void onMemoryLimit();
    void onAbout();
    // Shows the window, restored if minimised, raised and active: another
    // start handed photos over.
    void bringWindowToFront();

    QMenuBar* menuBar() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void postOpenedFiles();

    QPointer<QMainWindow> m_window;
    QPointer<TitleBarView> m_viewTitleBar;
    QPointer<QMenuBar> m_menuBar;

    QPointer<QMenu> m_menuFile;
    QPointer<QMenu> m_menuView;
    QPointer<QMenu> m_menuWindow;
    QPointer<QMenu> m_menuHelp;
    QPointer<QAction> m_menuItemAbout;
    QPointer<QAction> m_menuItemHide;
    QPointer<QAction> m_menuItemHideOthers;
    QPointer<QAction> m_menuItemShowAll;
    QPointer<QAction> m_menuItemQuit;
    QPointer<QAction> m_menuItemOpen;
    QPointer<QAction> m_menuItemStitch;
    QPointer<QAction> m_menuItemSave;
    QPointer<QAction> m_menuItemMemoryLimit;
    QPointer<QAction> m_menuItemExhaustive;
    QPointer<QAction> m_menuItemZoomOut;
    QPointer<QAction> m_menuItemZoomIn;
    QPointer<QAction> m_menuItemZoomtoFit;
    QPointer<QAction> m_menuItemNormalView;
    QPointer<QAction> m_menuItemAdjustments;
    QPointer<QAction> m_menuItemFraming;
    QPointer<QAction> m_menuItemPhotos;
    QPointer<QAction> m_menuItemMinimize;
    QPointer<QAction> m_menuItemZoom;
    QPointer<QAction> m_menuItemFeedback;

    std::function<void()> m_fnImport;
    std::function<void()> m_fnStitch;
    std::function<void(bool)> m_fnPhotos;
    bool m_bPhotosShown = true;
    bool m_bCanStitch = false;
    std::function<void()> m_fnTerminate;
    QStringList m_arrOpenedFiles;   // accepted in the current burst, in order
    QStringList m_arrRefusedFiles;  // the refused ones, as alert lines
    QTimer* m_timerOpenedFiles;
    bool m_bQuitting = false;       // confirmed: let the window close
};
