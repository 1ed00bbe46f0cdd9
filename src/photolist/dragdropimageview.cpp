/*
 * A widget that takes file drags and, on a drop, posts an importImage notification carrying the
 * dropped local paths. fileNamesOf pulls the local file paths out of the drag data, keeping the
 * raw bytes of each name. A drag enters only if it carries at least one such path. Moves and drops
 * are always treated as copies. A drop whose source is this same widget posts nothing.
 */
#include "photolist/dragdropimageview.h"

#include "platform/filepath.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

DragDropImageView::DragDropImageView(QWidget* parent) : QWidget(parent) {
    // Without this, the widget receives no drag events.
    setAcceptDrops(true);
}

QStringList DragDropImageView::fileNamesOf(const QMimeData* mimeData) {
    QStringList names;
    if (!mimeData || !mimeData->hasUrls()) return names;
    for (const QUrl& url : mimeData->urls()) {
        // URLs that are not local files, such as http links, are skipped.
        if (!url.isLocalFile()) continue;
        // The name's bytes, "%20" and friends decoded, kept even where they
        // are not UTF-8 (QUrl's own text would turn them into U+FFFD).
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (bytes.isEmpty()) continue;
        names << filepath::fromBytes(bytes);
    }
    return names;
}

void DragDropImageView::dragEnterEvent(QDragEnterEvent* event) {
    // Ignoring the enter refuses the whole drag, so no move or drop events follow for it.
    if (fileNamesOf(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DragDropImageView::dragMoveEvent(QDragMoveEvent* event) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DragDropImageView::dropEvent(QDropEvent* event) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The drop is accepted before this return, so the drag's source still sees a copy.
    if (event->source() == this) return;   // a drag of our own, dropped back
    const QStringList names = fileNamesOf(event->mimeData());
    if (names.isEmpty()) return;
    NotificationCenter::defaultCenter().post(notif::kImportImage, {},
                                             {{QStringLiteral("fileNames"), names}});
}
