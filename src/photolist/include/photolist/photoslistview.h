#pragma once

#include "photolist/observedarray.h"
#include "photolist/photostriplayout.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>

class QAbstractButton;
class QPushButton;
class QScrollArea;
class QToolButton;
class ThumbnailCell;
class ThumbnailLoader;
struct Notification;

// The panel that holds the photos chosen for the next panorama: an ordered
// list of paths without duplicates, a multiple selection over it in the order
// it was made, a scrolling strip of thumbnails with names, and the buttons
// Add Files, Remove Selected Files, Remove All Files and Stitch. Photos are
// appended by Add Files, replaced by an "importImage" notification, and sent
// on with a "Stitch" notification. From the keyboard, the strip moves its
// current photo with the arrow keys, Home and End, selects it with Space and
// removes the selection with Delete. Main thread only.
class PhotosListView : public QWidget {
    Q_OBJECT
public:
    explicit PhotosListView(QWidget* parent = nullptr);
    ~PhotosListView() override;

    // Appends the paths not listed yet, in order; empties the selection.
    void updatePhotos(const QStringList& paths);
    // Replaces the list with the acceptable names of an "importImage"
    // notification (userInfo "fileNames") and shows the panel. More than
    // kCheckInPlaceUpTo names are checked on a worker thread and replace the
    // list when done, unless the list was changed meanwhile.
    void importImage(const Notification& notification);
    static constexpr int kCheckInPlaceUpTo = 1000;
    // Observer of "photosLeftOut": marks those photos' cells.
    void dealPhotosLeftOut(const Notification& notification);

    void onAddFiles();
    void onRemoveFiles();
    void onRemoveAllFiles();
    // Hides the panel and posts "Stitch" with the paths in list order.
    void onStitch();
    // Toggles the selection of the photo whose choose button is `sender`.
    void onChooseImage(QAbstractButton* sender);

    // The photo the keyboard is on: -1 in an empty list.
    int currentImg() const { return m_nCurrentImg; }
    void setCurrentImg(int index);

    // Discards the strip and builds it anew for the scroll view's size.
    void updatePhotosScrollView();
    void updateSelectedImg();
    // Resizes end in a rebuild once they have stopped for a moment.
    void viewDidEndLiveResize();

    const QStringList& imgPaths() const { return m_arrImgPaths.values(); }
    const QList<int32_t>& selectedImgs() const { return m_arrSelectedImgs.values(); }

    QAbstractButton* btnAddFiles() const;
    QAbstractButton* btnRemoveFile() const;
    QAbstractButton* btnRemoveAllFile() const;
    QAbstractButton* btnStitch() const;
    QScrollArea* scrollViewPhoto() const { return m_scrollViewPhoto; }
    // The cell of photo `index` in the current strip, or null.
    ThumbnailCell* cellOfPhoto(int index) const;

    // How long a resize must rest before the strip is laid out again.
    static constexpr int kLiveResizeEndMs = 150;
    // Lists up to this long have a cell for every photo; longer ones only
    // for the photos in view and near it (cellOfPhoto() is null for others).
    static constexpr int kAllCellsUpTo = 300;

signals:
    // Cell `index` received its thumbnail (a null image for an unreadable photo).
    void thumbnailShown(int index);
    // Stitch became possible (two photos or more) or impossible.
    void canStitchChanged(bool canStitch);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct ImportCheck {
        QStringList accepted;   // in order
        QStringList refused;    // alert lines
    };
    // The import's walk over the names; any thread.
    static ImportCheck checkImport(const QStringList& names);
    void dealImportChecked(uint64_t import, const ImportCheck& check);

    void initViews();
    void initData();
    void observeValueForKeyPath(const QString& keyPath);
    void toggleSelection(int index);
    bool dealStripKey(int key);
    void dealThumbnailReady(const QString& path, const QImage& image);
    // Makes the cells of the rows in view (all of them in a short list).
    void makeCellsInView();
    QSize thumbnailBox() const;

    QScrollArea* m_scrollViewPhoto = nullptr;
    QToolButton* m_btnAddFiles = nullptr;
    QToolButton* m_btnRemoveFile = nullptr;
    QToolButton* m_btnRemoveAllFile = nullptr;
    QPushButton* m_btnStitch = nullptr;
    ObservedArray<QString> m_arrImgPaths{QStringLiteral("m_arrImgPaths")};
    ObservedArray<int32_t> m_arrSelectedImgs{QStringLiteral("m_arrSelectedImgs")};

    std::unique_ptr<ThumbnailLoader> m_thumbnailLoader;
    QList<ThumbnailCell*> m_vecCells;             // one per photo, null where none is made; owned by the strip's document
    photostrip::StripLayout m_layout;             // of the current strip
    QHash<QString, int> m_mapCellOfPath;          // path -> index in the current strip
    QSet<QString> m_setLeftOut;                   // photos the last panorama left out
    QTimer m_timerLiveResize;
    int m_nCurrentImg = -1;
    uint64_t m_nImports = 0;   // imports and removals so far: a check finished late is dropped
    int m_nColumns = 1;         // of the current strip: Up and Down move by a row
    bool m_bCanStitch = false;
};
