/*
 * Tests PhotosListView, the strip of thumbnails. It keeps the listed paths, a selection in click
 * order and a keyboard position, and enables its Remove, Remove All and Stitch buttons from them.
 * Paths arrive through updatePhotos, the open panel, or an "importImage" notification. That
 * notification replaces the list, checks each name, and reports refusals in one alert. Stitch
 * hides the view and posts the paths. ScopedScriptedDialogs answers panels and records alerts.
 * Thumbnails and large imports finish later, so tests wait with QTest::qWaitFor before looking at
 * the result.
 */
#include "photolist/photofixtures.h"
#include "photolist/photoslistview.h"
#include "photolist/photostriplayout.h"
#include "photolist/thumbnailcell.h"
#include "platform/imagetypes.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "support/scripteddialogs.h"
#include "support/testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using photofixtures::q;
using photofixtures::writePhoto;
using photofixtures::writeText;

// Waits, through the event loop, until every cell of the strip has its
// thumbnail (or knows it has none).
bool waitForThumbnails(const PhotosListView& view) {
    // Polls every path on each pass, since a cell may not exist yet or may still lack its image;
    // gives up after ten seconds and returns false.
    return QTest::qWaitFor(
        [&] {
            for (int i = 0; i < view.imgPaths().size(); ++i) {
                if (!view.cellOfPhoto(i) || !view.cellOfPhoto(i)->hasImage()) return false;
            }
            return true;
        },
        10000);
}

// ASSERT_NE in a void helper only returns from the helper, so a missing cell fails the test
// without clicking; the click goes through the cell's choose button, as a user's would.
void click(PhotosListView& view, int index) {
    ThumbnailCell* cell = view.cellOfPhoto(index);
    ASSERT_NE(cell, nullptr) << "no cell for photo " << index;
    cell->chooseButton()->click();
}

// Builds the list type selectedImgs returns, so EXPECT_EQ compares like with like.
QList<int32_t> ints(std::initializer_list<int32_t> v) {
    return QList<int32_t>(v);
}

class PhotosListViewTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    // A 64 x 48 photo is written only on the first request for a name, so repeated calls give the
    // same path and leave the file untouched.
    QString photo(const char* name) {
        const std::string path = dir.file(name);
        if (!std::filesystem::exists(path)) writePhoto(path, QSize(64, 48));
        return q(path);
    }
    // Names p0.jpg, p1.jpg and so on, whose captions p0, p1 later checks read back.
    QStringList photos(int n) {
        QStringList out;
        for (int i = 0; i < n; ++i) out << photo(("p" + std::to_string(i) + ".jpg").c_str());
        return out;
    }
};

TEST_F(PhotosListViewTest, ButtonsFollowEveryChangeOfTheLists) {
    PhotosListView view;
    const QString a = photo("a.jpg"), b = photo("b.jpg");
    struct Step {
        const char* what;
        std::function<void()> act;
        bool removeSelected, removeAll, stitch;
    };
    // Remove needs a selection, Remove All needs any photo, Stitch needs at least two, and Add
    // stays on. Adding an already listed path still empties the selection, so Remove goes off in
    // that step.
    const std::vector<Step> steps = {
        {"empty at start", [] {}, false, false, false},
        {"first photo", [&] { view.updatePhotos({a}); }, false, true, false},
        {"second photo", [&] { view.updatePhotos({b}); }, false, true, true},
        {"select one", [&] { click(view, 0); }, true, true, true},
        {"deselect it", [&] { click(view, 0); }, false, true, true},
        {"select, then add a listed path", [&] { click(view, 1); view.updatePhotos({a}); }, false, true, true},
        {"remove the selected one", [&] { click(view, 1); view.onRemoveFiles(); }, false, true, false},
        {"remove all", [&] { view.updatePhotos({b}); click(view, 0); view.onRemoveAllFiles(); }, false, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(view.btnRemoveFile()->isEnabled(), s.removeSelected);
        EXPECT_EQ(view.btnRemoveAllFile()->isEnabled(), s.removeAll);
        EXPECT_EQ(view.btnStitch()->isEnabled(), s.stitch);
        EXPECT_TRUE(view.btnAddFiles()->isEnabled());
    }
}

TEST_F(PhotosListViewTest, TextsAreTheDescribedOnes) {
    PhotosListView view;
    EXPECT_EQ(view.btnAddFiles()->toolTip(), "Add Files");
    EXPECT_EQ(view.btnRemoveFile()->toolTip(), "Remove Selected Files");
    EXPECT_EQ(view.btnRemoveAllFile()->toolTip(), "Remove All Files");
    EXPECT_EQ(view.btnStitch()->text(), "Stitch");
}

TEST_F(PhotosListViewTest, ListedPathsAreSkippedAndTheSelectionEmptied) {
    PhotosListView view;
    const QString a = photo("a.jpg"), b = photo("b.jpg"), c = photo("c.jpg");
    view.updatePhotos({a, b, a});   // twice in one call: once
    EXPECT_EQ(view.imgPaths(), QStringList({a, b}));
    click(view, 1);
    EXPECT_EQ(view.selectedImgs(), ints({1}));

    // Only c is new, yet the selection and its highlight are cleared; b is skipped as already
    // listed.
    view.updatePhotos({b, c});
    EXPECT_EQ(view.imgPaths(), QStringList({a, b, c}));
    EXPECT_TRUE(view.selectedImgs().isEmpty());
    EXPECT_FALSE(view.cellOfPhoto(1)->isHighlighted());

    // Exact, case-sensitive comparison: another spelling is another path.
    view.updatePhotos({a.toUpper()});
    EXPECT_EQ(view.imgPaths().size(), 4);
}

// The selection is kept in click order, not sorted; a toggle removes only that index and keeps the
// others in order.
TEST_F(PhotosListViewTest, SelectionTogglesInClickOrderAndHighlights) {
    PhotosListView view;
    view.updatePhotos(photos(5));
    for (int i : {4, 1, 2}) click(view, i);
    EXPECT_EQ(view.selectedImgs(), ints({4, 1, 2}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(view.cellOfPhoto(i)->isHighlighted(), i == 4 || i == 1 || i == 2) << i;

    click(view, 1);   // a second click deselects only that one
    EXPECT_EQ(view.selectedImgs(), ints({4, 2}));
    EXPECT_FALSE(view.cellOfPhoto(1)->isHighlighted());
    EXPECT_TRUE(view.cellOfPhoto(4)->isHighlighted());

    // The cell of photo i is found by its choose button's tag, 100 + i.
    EXPECT_EQ(ThumbnailCell::tagOf(view.cellOfPhoto(3)->chooseButton()), 103);
}

TEST_F(PhotosListViewTest, ImportWalksTheNamesAndReplacesTheList) {
    const QString a = photo("a.jpg"), b = photo("b.jpg"), c = photo("c.png"), upper = photo("PHOTO.JPG");
    const QString old = photo("old.jpg");
    const QString missing = q(dir.file("missing.jpg"));
    writeText(dir.file("notes.txt"), "not a photo");
    const QString notes = q(dir.file("notes.txt"));
    // A folder and a named pipe both carry a .jpg suffix, so only a check of the file's kind, not
    // its suffix, can refuse them.
    std::filesystem::create_directory(dir.file("folder.jpg"));
    const QString folder = q(dir.file("folder.jpg"));
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    const QString pipe = q(dir.file("pipe.jpg"));

    std::filesystem::create_symlink("gone.jpg", dir.file("dangling.jpg"));
    const QString dangling = q(dir.file("dangling.jpg"));
    // Two links pointing at each other form a loop, reported in the same words as a link to
    // nothing.
    std::filesystem::create_symlink("loop-b.jpg", dir.file("loop-a.jpg"));
    std::filesystem::create_symlink("loop-a.jpg", dir.file("loop-b.jpg"));
    const QString loop = q(dir.file("loop-a.jpg"));
    // "%00" in a dropped URL: the system would open a.jpg under this name.
    const QString nul = a + QChar(0) + QStringLiteral("b.png");
    // A hundred folders give a hundred refusals; the alert names the first eight and sums up the
    // other 100 - 8 = 92 in one line.
    QStringList many, manyLines;
    for (int i = 0; i < 100; ++i) {
        const std::string name = std::to_string(i).append("-folder.jpg");
        std::filesystem::create_directory(dir.file(name));
        many << q(dir.file(name));
        if (i < 8) manyLines << "\"" + many.back() + "\": a folder, not a photo";
    }
    manyLines << "and 92 more";

    // photo() writes inside.jpg before its folder is closed with mode 0, after which the path
    // exists but cannot be reached.
    std::filesystem::create_directory(dir.file("closed"));
    const QString closed = photo("closed/inside.jpg");
    ::chmod(dir.file("closed").c_str(), 0);

    struct Case {
        const char* what;
        std::optional<QStringList> fileNames;
        QStringList imported;
        QStringList alerted;   // the alert's lines; none: no alert
    };
    // A missing name ends the walk with no alert; a folder, pipe, broken link or NUL name is
    // refused, reported, and passed over; an import also removes duplicates.
    std::vector<Case> cases = {
        {"stops at the first missing name", QStringList{a, missing, b}, {a}, {}},
        {"skips what is not an image type", QStringList{notes, c}, {c}, {}},
        {"suffix test ignores case, path kept as given", QStringList{upper}, {upper}, {}},
        {"a folder or a pipe named like a photo is refused by name", QStringList{folder, pipe, b}, {b},
         {"\"" + folder + "\": a folder, not a photo", "\"" + pipe + "\": not a regular file"}},
        {"a link to nothing or a loop of links is refused by name, and the walk goes on",
         QStringList{dangling, loop, b}, {b},
         {"\"" + dangling + "\": a link to a file that is not there", "\"" + loop + "\": a link to a file that is not there"}},
        {"a name with a NUL byte is none of the files it would open", QStringList{nul, b}, {b},
         {"\"" + nul + "\": a name no file can have (it holds a NUL byte)"}},
        {"a hundred refusals name the first few", many, {}, manyLines},
        {"duplicates once", QStringList{a, b, a}, {a, b}, {}},
        {"no fileNames: empty list", std::nullopt, {}, {}},
    };
    // The permission case depends on the closed folder really refusing access, so it is added only
    // when asUser is active.
    testsupport::WithoutFileAccessOverride asUser;
    if (asUser.active())
        cases.push_back({"a photo behind a closed folder", QStringList{closed, a}, {a}, {"\"" + closed + "\": permission denied"}});
    ScopedScriptedDialogs dialogs;
    PhotosListView view;
    auto& center = NotificationCenter::defaultCenter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs->alerts.clear();
        // Each case starts from one old photo, selected, with the view hidden, so the checks show
        // the import replaced the list, emptied the selection and showed the view.
        view.updatePhotos({old});
        click(view, 0);
        view.hide();
        QVariantMap info;
        // Leaving fileNames out covers a post without names, which still empties the list.
        if (c.fileNames) info.insert("fileNames", *c.fileNames);
        // The results are checked right after the post returns, so a small import is handled
        // during the post itself.
        center.post(notif::kImportImage, {}, info);
        EXPECT_EQ(view.imgPaths(), c.imported);
        EXPECT_TRUE(view.selectedImgs().isEmpty());
        EXPECT_FALSE(view.isHidden());
        if (c.alerted.isEmpty()) {
            EXPECT_TRUE(dialogs->alerts.empty());
            continue;
        }
        ASSERT_EQ(dialogs->alerts.size(), 1u);
        // Lines are compared whole and in order, so both the wording and the order of refusals are
        // fixed.
        EXPECT_EQ(dialogs->alerts[0].alert.informativeText.split(QLatin1Char('\n')), c.alerted);
    }
}

// Tens of thousands of names handed over at once (another start, a script):
// the window does not wait for the disk to be asked about each, and the
// strip makes cells only for the photos in view.
TEST_F(PhotosListViewTest, AHugeImportIsCheckedInTheBackground) {
    const QString first = photo("first.jpg");
    QStringList names;
    for (int i = 0; i < 20000; ++i) {
        const std::string name = dir.file(std::to_string(i).append(".jpg"));
        // Hard links to one photo give twenty thousand real, readable files without writing twenty
        // thousand images.
        ASSERT_EQ(::link(first.toStdString().c_str(), name.c_str()), 0);
        names << q(name);
    }
    ScopedScriptedDialogs dialogs;
    PhotosListView view;
    // A narrow, tall view shows only a few rows, which bounds the number of cells made.
    view.resize(236, 700);
    view.show();
    view.updatePhotos({first});
    NotificationCenter::defaultCenter().post(notif::kImportImage, {}, {{"fileNames", names}});
    // Right after the post only first is listed: a list this large is checked off the event loop
    // and replaces the list later.
    EXPECT_EQ(view.imgPaths(), QStringList{first}) << "checked on the spot, not in the background";
    EXPECT_FALSE(view.isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.imgPaths().size() == names.size(); }, 60000));
    EXPECT_EQ(view.imgPaths(), names);
    int cells = 0;
    for (int i = 0; i < names.size(); ++i) cells += view.cellOfPhoto(i) != nullptr;
    EXPECT_GT(cells, 0);
    // Of the 20000 photos, cells exist only for some, at most three times kAllCellsUpTo.
    EXPECT_LE(cells, 3 * PhotosListView::kAllCellsUpTo);
    // The keyboard reaches the last photo; its cell is made then.
    view.setCurrentImg(int(names.size()) - 1);
    ASSERT_NE(view.cellOfPhoto(int(names.size()) - 1), nullptr);

    // A change made while a check runs is not undone when it ends.
    NotificationCenter::defaultCenter().post(notif::kImportImage, {}, {{"fileNames", names}});
    // Removing everything while the second check runs; the list must stay empty once that check
    // has finished and its result has been delivered.
    view.onRemoveAllFiles();
    // Lets queued events run once before waiting on the pool.
    QTest::qWait(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 60000));
    // Delivers any result a finished check queued for the main thread, so the final check sees its
    // effect.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.imgPaths().isEmpty());
}

TEST_F(PhotosListViewTest, RemovingTheSelectionKeepsTheRestInOrder) {
    PhotosListView view;
    const QStringList p = photos(5);
    view.updatePhotos(p);
    click(view, 3);
    click(view, 0);
    view.onRemoveFiles();
    // Removing photos 3 and 0 leaves p1, p2, p4. After the rebuild the third cell shows p4 with
    // tag 100 + 2, and there is no fourth cell.
    EXPECT_EQ(view.imgPaths(), QStringList({p[1], p[2], p[4]}));
    EXPECT_TRUE(view.selectedImgs().isEmpty());
    // The strip was rebuilt: three cells, tagged anew, named after their photos.
    ASSERT_NE(view.cellOfPhoto(2), nullptr);
    EXPECT_EQ(view.cellOfPhoto(3), nullptr);
    EXPECT_EQ(view.cellOfPhoto(2)->nameLabel()->text(), "p4");
    EXPECT_EQ(ThumbnailCell::tagOf(view.cellOfPhoto(2)->chooseButton()), 102);

    view.onRemoveAllFiles();
    EXPECT_TRUE(view.imgPaths().isEmpty());
    EXPECT_EQ(view.cellOfPhoto(0), nullptr);
}

TEST_F(PhotosListViewTest, StitchHidesTheListAndPostsThePathsInOrder) {
    PhotosListView view;
    view.show();
    const QString a = photo("a.jpg"), b = photo("b.jpg");
    view.updatePhotos({b, a});
    int observer = 0;
    QVariant posted;
    bool hiddenWhenPosted = false;
    auto& center = NotificationCenter::defaultCenter();
    // The callback records whether the view was already hidden when the post arrived, which shows
    // the hide comes first; the paths come as the notification's object, in list order.
    center.addObserver(&observer, notif::kStitch, [&](const Notification& n) {
        posted = n.object;
        hiddenWhenPosted = view.isHidden();
    });
    view.btnStitch()->click();
    // Removed right after the click, since the callback refers to locals of this test.
    center.removeObserver(&observer);
    EXPECT_EQ(posted.toStringList(), QStringList({b, a}));
    EXPECT_TRUE(hiddenWhenPosted);
    EXPECT_EQ(view.imgPaths(), QStringList({b, a}));   // the list itself stays
}

TEST_F(PhotosListViewTest, AddFilesAppendsWhatThePanelChose) {
    ScopedScriptedDialogs dialogs;
    PhotosListView view;
    const QString a = photo("a.jpg"), b = photo("b.jpg"), c = photo("c.jpg");
    view.updatePhotos({a});
    // The panel answers c, a, b; a is already listed, so c and b are appended in the panel's
    // order.
    dialogs->openPanelAnswers.push_back({kPanelOK, {c, a, b}});
    view.btnAddFiles()->click();
    // The panel was asked to allow several files, limited to the image types.
    ASSERT_EQ(dialogs->openPanels.size(), 1u);
    EXPECT_TRUE(dialogs->openPanels[0].allowsMultipleSelection);
    EXPECT_EQ(dialogs->openPanels[0].allowedFileTypes, imageFileTypes());
    EXPECT_EQ(view.imgPaths(), QStringList({a, c, b}));

    click(view, 2);
    // A cancelled panel changes nothing, so, unlike an addition, the selection survives and Remove
    // stays enabled.
    view.btnAddFiles()->click();   // no answer left: cancelled
    EXPECT_EQ(view.imgPaths(), QStringList({a, c, b}));
    EXPECT_EQ(view.selectedImgs(), ints({2}));
    EXPECT_TRUE(view.btnRemoveFile()->isEnabled());
}

TEST_F(PhotosListViewTest, StripFollowsTheScrollViewAfterAResize) {
    PhotosListView view;
    view.resize(700, 500);
    view.show();
    view.updatePhotos(photos(7));
    // Compares the cells with layoutStrip for the scroll view's current size: the document is at
    // least as tall as the view, cells are 160 x 130, and index columns begins the second row.
    auto check = [&] {
        const QSize frame = view.scrollViewPhoto()->size();
        const auto l = photostrip::layoutStrip(frame.width(), frame.height(), 7);
        const QWidget* document = view.scrollViewPhoto()->widget();
        EXPECT_EQ(document->size(), QSize(frame.width(), std::max(frame.height(), l.contentHeight)));
        // From the top left: the first cell one spacing in, the next column a cell and a spacing further.
        EXPECT_EQ(view.cellOfPhoto(0)->geometry(), QRect(l.spacing, l.spacing, 160, 130));
        if (l.columns > 1) {
            EXPECT_EQ(view.cellOfPhoto(1)->pos(), QPoint(2 * l.spacing + 160, l.spacing));
        }
        EXPECT_EQ(view.cellOfPhoto(l.columns)->pos(), QPoint(l.spacing, 2 * l.spacing + 130));
        return l.columns;
    };
    const int before = check();
    view.resize(300, 500);   // one column now, once the resize rests
    // The strip is not laid out again at the moment of the resize, so the test waits until cell 1
    // shares cell 0's x, meaning one column.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.cellOfPhoto(1)->pos().x() == view.cellOfPhoto(0)->pos().x(); }, 3000));
    const int after = check();
    EXPECT_GT(before, 1);
    EXPECT_EQ(after, 1);
}

TEST_F(PhotosListViewTest, ThumbnailsArriveAndARebuildReusesThem) {
    PhotosListView view;
    view.resize(700, 500);
    view.show();
    const QString wide = q(dir.file("wide.jpg")), tall = q(dir.file("tall.png")), broken = q(dir.file("broken.jpg"));
    writePhoto(wide.toStdString(), QSize(640, 320));
    writePhoto(tall.toStdString(), QSize(300, 600));
    writeText(broken.toStdString(), "this is text, not a JPEG");

    // Counting thumbnailShown tells a rebuild served at once from the cache from one that must
    // read files.
    QSignalSpy shown(&view, &PhotosListView::thumbnailShown);
    view.updatePhotos({wide, tall, broken});
    ASSERT_TRUE(waitForThumbnails(view));
    EXPECT_EQ(view.cellOfPhoto(0)->image().size(), QSize(156, 78));   // fits the 156 x 109 box
    // 640 x 320 is limited by width: 320 x 156 / 640 = 78. 300 x 600 is limited by height: 300 x
    // 109 / 600 = 54.5, shown as 54.
    EXPECT_EQ(view.cellOfPhoto(1)->image().size(), QSize(54, 109));
    // An unreadable photo keeps its cell and its name, with an empty image.
    EXPECT_TRUE(view.cellOfPhoto(2)->hasImage());
    EXPECT_TRUE(view.cellOfPhoto(2)->image().isNull());
    EXPECT_EQ(view.cellOfPhoto(2)->nameLabel()->text(), "broken");

    // A rebuild fills every cell at once from the cache.
    shown.clear();
    // Three signals during the call itself, with no waiting, show that no file was read again.
    view.updatePhotosScrollView();
    EXPECT_EQ(shown.count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(view.cellOfPhoto(i)->hasImage()) << i;

    // A changed file is read again.
    writePhoto(wide.toStdString(), QSize(300, 300));
    photofixtures::touchLater(wide.toStdString());   // and a later modification time
    shown.clear();
    view.updatePhotosScrollView();
    // The newer file is not served from the cache: the cell starts empty, then the square 300 x
    // 300 image arrives as 109 x 109, limited by height.
    EXPECT_FALSE(view.cellOfPhoto(0)->hasImage());
    ASSERT_TRUE(waitForThumbnails(view));
    EXPECT_EQ(view.cellOfPhoto(0)->image().size(), QSize(109, 109));
}

// Every hostile file in the shared set, and the awkward names made at test
// time, keep their cell and their name; nothing crashes or hangs.
TEST_F(PhotosListViewTest, HostileFilesKeepTheirCells) {
    // The test is skipped when the shared set is absent; the awkward-names script is optional, and
    // an empty path means it was not found.
    SKIP_WITHOUT_SHARED("badinputs/single");
    const auto single = testsupport::sharedPath("badinputs/single");
    QStringList paths;
    for (const auto& e : std::filesystem::directory_iterator(single)) paths << q(e.path().string());
    const auto script = testsupport::sharedPath("badinputs/make-awkward-names.sh");
    const std::string awkward = dir.file("awkward");
    if (!script.empty()) {
        // The script writes into a folder under the test's temporary directory; its output is
        // discarded and only its exit status counts.
        const std::string cmd = "sh '" + script.string() + "' '" + awkward + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        for (const auto& e : std::filesystem::directory_iterator(awkward)) {
            // decodeName turns the bytes on disk into a path; folders the script made are left
            // out.
            if (!e.is_directory()) paths << QFile::decodeName(QByteArray::fromStdString(e.path().string()));
        }
    }
    // Sorting fixes the order, so cell i belongs to paths[i].
    paths.sort();

    PhotosListView view;
    view.resize(900, 700);
    view.show();
    view.updatePhotos(paths);
    // updatePhotos lists every one of these paths, hostile or not.
    ASSERT_EQ(view.imgPaths().size(), paths.size());
    ASSERT_TRUE(waitForThumbnails(view));
    for (int i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        const ThumbnailCell* cell = view.cellOfPhoto(i);
        ASSERT_NE(cell, nullptr);
        EXPECT_TRUE(cell->hasImage());
        EXPECT_FALSE(cell->nameLabel()->text().isEmpty());
        // A caption stays on one line even for a name holding a newline.
        EXPECT_FALSE(cell->nameLabel()->text().contains('\n'));
        const QString name = QFileInfo(paths[i]).fileName();
        // These files must leave an empty image, while the ones named in the next loop must decode
        // to something.
        for (const char* unreadable : {"empty.jpg", "huge-60000x60000.png", "bomb-20000x20000-1bit.png", "named-pipe.jpg",
                                       "folder.jpg", "dangling-symlink.jpg"}) {
            if (name == unreadable) {
                EXPECT_TRUE(cell->image().isNull());
            }
        }
        for (const char* readable : {"PHOTO.JPG", "thin-4000x2.png", "symlink-to-photo.jpg", "line\nbreak.jpg"}) {
            if (name == readable) {
                EXPECT_FALSE(cell->image().isNull());
            }
        }
    }
}

}  // namespace

namespace {

// From the keyboard alone: the arrow keys, Home and End move through the
// strip (Up and Down by a row), Space selects, Delete removes the selection;
// only the focused strip shows where the keyboard is, and it keeps that photo in view.
TEST_F(PhotosListViewTest, TheStripWorksFromTheKeyboard) {
    // The strip sits in an active window, since key focus and key events reach it only then.
    QWidget window;
    auto* view = new PhotosListView(&window);
    view->resize(236, 400);
    window.resize(236, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }));
    const QStringList paths = photos(6);
    view->updatePhotos(paths);
    // Listing photos puts the keyboard on the first one.
    EXPECT_EQ(view->currentImg(), 0);
    QScrollArea* strip = view->scrollViewPhoto();
    strip->clearFocus();
    // The current photo is marked only while the strip has focus.
    EXPECT_FALSE(view->cellOfPhoto(0)->isCurrent()) << "no ring while the strip has no focus";
    strip->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(strip->hasFocus());
    EXPECT_TRUE(view->cellOfPhoto(0)->isCurrent());

    struct Step { Qt::Key key; int current; QList<int32_t> selected; };
    // At this width the strip has one column, so Down moves by one photo like Right. Moving past
    // either end stays put, and Space toggles the current photo in the selection.
    for (const Step& s : {Step{Qt::Key_Down, 1, {}}, Step{Qt::Key_Space, 1, ints({1})}, Step{Qt::Key_Right, 2, ints({1})},
                          Step{Qt::Key_Space, 2, ints({1, 2})}, Step{Qt::Key_End, 5, ints({1, 2})},
                          Step{Qt::Key_Down, 5, ints({1, 2})}, Step{Qt::Key_Space, 5, ints({1, 2, 5})},
                          Step{Qt::Key_Space, 5, ints({1, 2})}, Step{Qt::Key_Home, 0, ints({1, 2})},
                          Step{Qt::Key_Up, 0, ints({1, 2})}, Step{Qt::Key_Left, 0, ints({1, 2})}}) {
        QTest::keyClick(strip, s.key);
        EXPECT_EQ(view->currentImg(), s.current) << QKeySequence(s.key).toString().toStdString();
        EXPECT_EQ(view->selectedImgs(), s.selected) << QKeySequence(s.key).toString().toStdString();
    }
    QTest::keyClick(strip, Qt::Key_End);
    // The visible part in document coordinates: the viewport's top left mapped into the document,
    // at the viewport's size.
    const QRect shown(strip->widget()->mapFrom(strip->viewport(), QPoint(0, 0)), strip->viewport()->size());
    EXPECT_TRUE(shown.contains(view->cellOfPhoto(5)->geometry())) << "the current photo scrolled into view";
    EXPECT_TRUE(view->cellOfPhoto(5)->isCurrent());
    EXPECT_FALSE(view->cellOfPhoto(0)->isCurrent());

    // Delete removes photos 1 and 2; the keyboard was on 5, which becomes 3, still the last of
    // four.
    QTest::keyClick(strip, Qt::Key_Delete);
    EXPECT_EQ(view->imgPaths(), (QStringList{paths[0], paths[3], paths[4], paths[5]}));
    EXPECT_TRUE(view->selectedImgs().isEmpty());
    EXPECT_EQ(view->currentImg(), 3) << "still on the last photo";
    QTest::keyClick(strip, Qt::Key_Delete);
    EXPECT_EQ(view->imgPaths().size(), 4) << "nothing selected, nothing removed";

    // A click makes the clicked photo the keyboard's too.
    click(*view, 1);
    EXPECT_EQ(view->currentImg(), 1);
    EXPECT_EQ(view->selectedImgs(), ints({1}));
    // Removing all leaves no current photo, -1, so Space then selects nothing.
    view->onRemoveAllFiles();
    EXPECT_EQ(view->currentImg(), -1);
    QTest::keyClick(strip, Qt::Key_Space);
    EXPECT_TRUE(view->selectedImgs().isEmpty());
}

// canStitchChanged fires only when the answer changes. One photo keeps it false with no signal.
// Adding p0 to p2 gives three photos, because p0 is already listed, and turns it true. Removing
// all turns it false.
TEST_F(PhotosListViewTest, StitchAvailabilityIsAnnouncedOnChange) {
    PhotosListView view;
    QSignalSpy spy(&view, &PhotosListView::canStitchChanged);
    view.updatePhotos(photos(1));
    EXPECT_EQ(spy.count(), 0);
    view.updatePhotos(photos(3));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    view.onRemoveAllFiles();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_FALSE(spy.at(1).at(0).toBool());
}

}  // namespace
