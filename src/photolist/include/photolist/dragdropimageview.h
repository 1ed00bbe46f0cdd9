#pragma once

#include <QStringList>
#include <QWidget>

class QMimeData;

// Accepts drops of files and announces them with "importImage" (userInfo
// "fileNames": the local paths in the drag's order); the photo list does the
// filtering. Draws nothing. Place it over the area that should take drops, or
// make it the parent of that area's widgets: drops on children that do not
// take drops themselves reach it too.
class DragDropImageView : public QWidget {
    Q_OBJECT
public:
    explicit DragDropImageView(QWidget* parent = nullptr);

    // The local file paths carried by a drag, in order. A name whose bytes
    // are not UTF-8 keeps them (filepath::fromBytes), so that exactly that
    // file is opened, never another.
    static QStringList fileNamesOf(const QMimeData* mimeData);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
