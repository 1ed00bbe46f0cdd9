/*
 * Tests the drop target that turns dragged local file URLs into one "importImage" notification.
 * ImportRecorder listens for that notification on the default center, and the helpers send a
 * drag-enter and then a drop to the view, as Qt delivers them. Some tests also build a
 * PhotosListView, which reacts to the same notification. That lets one drop be followed from the
 * posted names to the listed paths, the thumbnail and the alert naming refused entries. Files
 * whose names Qt cannot make are created with the system calls rename and symlink.
 */
#include "photolist/dragdropimageview.h"
#include "photolist/photofixtures.h"
#include "photolist/photoslistview.h"
#include "photolist/thumbnailcell.h"
#include "platform/filepath.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "support/scripteddialogs.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

using photofixtures::q;

// Records the file names of every "importImage" while it lives.
struct ImportRecorder {
    // One entry for each notification received, holding that post's "fileNames"; tests check its
    // size to show that a drop posts exactly once.
    QList<QStringList> posts;
    ImportRecorder() {
        // The recorder itself is the observer key, so the destructor removes exactly this
        // registration; the callback captures this, so it must not outlive the recorder.
        NotificationCenter::defaultCenter().addObserver(this, notif::kImportImage, [this](const Notification& n) {
            posts << n.userInfo.value("fileNames").toStringList();
        });
    }
    ~ImportRecorder() { NotificationCenter::defaultCenter().removeObserver(this); }
};

// Both actions are offered, so requiring CopyAction shows the view chose copy rather than merely
// accepting; an ignored entry (text, remote URLs) gives false.
bool entered(QWidget& target, QMimeData& mime) {
    QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
}

// As a real drag does it: the drop goes to the widget that accepted the drag's entry.
bool drop(QWidget& target, const QList<QUrl>& urls) {
    // The mime data outlives both events, which only point to it.
    QMimeData mime;
    mime.setUrls(urls);
    // A refused entry stops here with no drop event, as with a real drag that was not accepted.
    if (!entered(target, mime)) return false;
    QDropEvent event(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
}

TEST(DragDropImageView, DropPostsTheLocalPathsInOrder) {
    DragDropImageView view;
    ImportRecorder recorder;
    // The remote URL is left out silently and the rest keep their order; percent-encoded,
    // non-ASCII and newline names come back as decoded local paths.
    const QList<QUrl> urls = {QUrl::fromLocalFile("/photos/b.jpg"),
                              QUrl("file:///photos/name%20with%20spaces.jpg"),
                              QUrl("https://example.invalid/remote.jpg"),   // not a local file
                              QUrl::fromLocalFile(QString::fromUtf8("/photos/Ärger 写真.jpg")),
                              QUrl::fromLocalFile("/photos/line\nbreak.jpg"),
                              QUrl::fromLocalFile("/photos/a.jpg")};
    EXPECT_TRUE(drop(view, urls));
    ASSERT_EQ(recorder.posts.size(), 1);
    EXPECT_EQ(recorder.posts[0], QStringList({"/photos/b.jpg", "/photos/name with spaces.jpg",
                                              QString::fromUtf8("/photos/Ärger 写真.jpg"), "/photos/line\nbreak.jpg",
                                              "/photos/a.jpg"}));
}

// Bytes FF FE as text would become U+FFFD, the name of some other file (or
// of none): the dropped name keeps its bytes, and the photo is listed,
// shown and handed to the stitch as exactly that file.
TEST(DragDropImageView, NameThatIsNotUtf8KeepsItsBytes) {
    testsupport::TempDir dir;
    // encodeName gives the folder as the bytes the file system uses, so the odd names below can be
    // joined to it as raw bytes.
    const QByteArray folder = QFile::encodeName(QString::fromStdString(dir.path().string()));
    const QByteArray bad = folder + "/bad-utf8-\xFF\xFE.jpg", latin1 = folder + "/\xC9t\xE9 1.jpg";
    const QString a = q(dir.file("a.jpg"));
    photofixtures::writePhoto(a.toStdString(), QSize(32, 24));
    // Each odd name is an ordinary photo written under a plain name and then renamed at the system
    // level; the rename must succeed or the drop would name nothing.
    for (const QByteArray& name : {bad, latin1}) {
        photofixtures::writePhoto(dir.file("tmp.jpg"), QSize(32, 24));
        ASSERT_EQ(::rename(dir.file("tmp.jpg").c_str(), name.constData()), 0);   // Qt cannot name such a file
    }

    PhotosListView list;
    DragDropImageView view;
    ImportRecorder recorder;
    // These URLs are built from percent-encoded bytes because the names are not text; "/" stays
    // unencoded so the path keeps its separators.
    EXPECT_TRUE(drop(view, {QUrl("file://" + QString::fromLatin1(bad.toPercentEncoding("/"))),
                            QUrl("file://" + QString::fromLatin1(latin1.toPercentEncoding("/"))),
                            QUrl::fromLocalFile(a)}));
    ASSERT_EQ(recorder.posts.size(), 1);
    ASSERT_EQ(recorder.posts[0].size(), 3);
    // toBytes must give back the exact bytes on disk, so the posted string carried the name
    // without loss.
    EXPECT_EQ(filepath::toBytes(recorder.posts[0][0]), bad);
    EXPECT_EQ(filepath::toBytes(recorder.posts[0][1]), latin1);
    EXPECT_EQ(recorder.posts[0][2], a);
    // All three were listed, so each name was found on disk; the first cell's 32 x 24 image shows
    // the odd name also opened its own file.
    EXPECT_EQ(list.imgPaths(), recorder.posts[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.cellOfPhoto(0) && list.cellOfPhoto(0)->hasImage(); }, 5000));
    EXPECT_EQ(list.cellOfPhoto(0)->image().size(), QSize(32, 24));
}

// "%00" in a dropped URL: the system would read the name only up to the NUL
// and open another file. It is refused by name; the photos after it are
// listed, and so are those after a link to nothing or a loop of links.
TEST(DragDropImageView, NulBytesAndBrokenLinksAreRefusedByNameAndTheRestListed) {
    testsupport::TempDir dir;
    const QString a = q(dir.file("a.jpg")), b = q(dir.file("b.jpg"));
    photofixtures::writePhoto(a.toStdString(), QSize(32, 24));
    photofixtures::writePhoto(b.toStdString(), QSize(32, 24));
    // One link to a name that does not exist and one link to itself; both must exist before the
    // drop.
    ASSERT_EQ(::symlink("gone.jpg", dir.file("dangling.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("loop.jpg", dir.file("loop.jpg").c_str()), 0);
    ScopedScriptedDialogs dialogs;
    PhotosListView list;
    DragDropImageView view;
    ImportRecorder recorder;
    // Appending %00 to a.jpg's encoded URL gives a name that decodes to a.jpg, a NUL, then b.png.
    const QString sneaky = QUrl::fromLocalFile(a).toString() + QStringLiteral("%00b.png");
    EXPECT_TRUE(drop(view, {QUrl(sneaky), QUrl::fromLocalFile(q(dir.file("dangling.jpg"))),
                            QUrl::fromLocalFile(q(dir.file("loop.jpg"))), QUrl::fromLocalFile(b)}));
    ASSERT_EQ(recorder.posts.size(), 1);
    // The notification carries the name as dropped; refusing it is left to the list.
    EXPECT_EQ(recorder.posts[0][0], a + QChar(0) + QStringLiteral("b.png")) << "the name as dropped";
    // Only b is listed: the NUL name, the dangling link and the loop are each refused, and the
    // walk goes on past them.
    EXPECT_EQ(list.imgPaths(), QStringList{b});
    // One alert gathers the three refusals, one line each, in the order they were dropped.
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    const QStringList lines = dialogs->alerts[0].alert.informativeText.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("a name no file can have (it holds a NUL byte)"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("dangling.jpg")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("loop.jpg")));
}

TEST(DragDropImageView, TakesOnlyDragsOfFiles) {
    DragDropImageView view;
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/photos/a.jpg")});
    EXPECT_TRUE(entered(view, files));
    QMimeData text;
    text.setText("/photos/a.jpg");
    EXPECT_FALSE(entered(view, text));
    QMimeData remote;
    remote.setUrls({QUrl("https://example.invalid/a.jpg")});
    EXPECT_FALSE(entered(view, remote));
}

TEST(DragDropImageView, DropReplacesThePhotoListAndShowsIt) {
    testsupport::TempDir dir;
    const QString a = q(dir.file("a b.jpg")), b = q(dir.file("b.png")), notes = q(dir.file("notes.txt"));
    photofixtures::writePhoto(a.toStdString(), QSize(32, 24));
    photofixtures::writePhoto(b.toStdString(), QSize(32, 24));
    photofixtures::writeText(notes.toStdString(), "not a photo");
    const QString old = q(dir.file("old.jpg"));
    photofixtures::writePhoto(old.toStdString(), QSize(32, 24));

    PhotosListView list;
    // The list starts with old.jpg and hidden, so the checks show the drop replaced the earlier
    // entries and showed the list again; the text file is skipped without disturbing the others'
    // order.
    list.updatePhotos({old});
    list.hide();
    DragDropImageView target;
    EXPECT_TRUE(drop(target, {QUrl::fromLocalFile(b), QUrl::fromLocalFile(notes), QUrl::fromLocalFile(a)}));
    EXPECT_EQ(list.imgPaths(), QStringList({b, a}));
    EXPECT_FALSE(list.isHidden());
}

}  // namespace
