// One table-driven run of every hostile input in ../shared/badinputs (and the
// awkward names its script makes) through each part that opens files: the
// engine's reader, the command-line stitcher, the thumbnail reader, and the
// import filters of the desktop's open requests and of drops. Each must end
// in an image or in a message that names the file: no crash, no hang, and
// memory held to a bound.

#include "base/terminaltext.h"
#include "cli/samplescene.h"
#include "imageio/photoreader.h"
#include "photolist/photoslistview.h"
#include "photolist/thumbnailloader.h"
#include "platform/filepath.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "shell/appdelegate.h"
#include "support/childprocess.h"
#include "support/scripteddialogs.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Nothing here may take this long; a stuck read is a hang, not a slow test.
constexpr double kSecondsPerFile = 60;
// What any single file may cost the process that reads it. The largest honest
// photo in the set decodes to a few megabytes; the bombs claim gigabytes.
constexpr long kMaxKilobytes = 1024 * 1024;

// Aborts the whole program, naming the file, when one step outlasts its time.
class Watchdog {
public:
    Watchdog() : m_thread([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::scoped_lock lock(m_mutex);
            m_bStop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void arm(const std::string& what) {
        std::scoped_lock lock(m_mutex);
        m_what = what;
        m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(kSecondsPerFile));
        m_changed.notify_all();
    }

private:
    void watch() {
        std::unique_lock lock(m_mutex);
        while (!m_bStop) {
            if (m_deadline && std::chrono::steady_clock::now() > *m_deadline) {
                std::fprintf(stderr, "hang: %s\n", m_what.c_str());
                std::abort();
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(200));
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::string m_what;
    bool m_bStop = false;
    std::thread m_thread;
};

long peakKilobytes() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void runEvents(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

struct Entry {
    std::string path;
    std::string name;   // as the messages should name it
};

// Every entry of single/ and pairs/, and the entries the script makes that
// cannot be stored in a copied folder (names that are not text, a file
// without read permission, a named pipe, links).
std::vector<Entry> hostileEntries(const fs::path& made) {
    std::vector<Entry> entries;
    const fs::path root = testsupport::sharedDir() / "badinputs";
    for (const char* part : {"single", "pairs"}) {
        for (const auto& e : fs::recursive_directory_iterator(root / part)) {
            if (e.path().parent_path().filename() == "folder.jpg") continue;   // the folder itself is the case
            if (e.is_directory() && e.path().filename() != "folder.jpg") continue;
            entries.push_back({e.path().string(), e.path().filename().string()});
        }
    }
    for (const char* name : {"line\nbreak.jpg", "bad-utf8-\xFF\xFE.jpg", "no-read-permission.jpg", "named-pipe.jpg",
                             "symlink-to-photo.jpg", "dangling-symlink.jpg"})
        entries.push_back({(made / name).string(), name});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

class BadInputs : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsupport::sharedPath("badinputs/make-awkward-names.sh").empty())
            GTEST_SKIP() << "../shared/badinputs is not available";
        fs::permissions(m_made.path(), fs::perms(0755));
        const std::string script = (testsupport::sharedDir() / "badinputs/make-awkward-names.sh").string();
        const std::string command = "sh '" + script + "' '" + m_made.path().string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    testsupport::TempDir m_made;
};

TEST_F(BadInputs, EveryFileEndsInAnImageOrAMessageNamingIt) {
    const std::vector<Entry> entries = hostileEntries(m_made.path());
    ASSERT_GT(entries.size(), 50u);
    ScopedScriptedDialogs dialogs;
    Watchdog watchdog;
    testsupport::TempDir out;
    PhotosListView list;
    AppDelegate delegate;

    for (const Entry& e : entries) {
        SCOPED_TRACE(e.path);
        const QString path = filepath::fromBytes(QByteArray::fromStdString(e.path));
        std::optional<std::string> engineRefusal;

        // The engine, as root without its power over file modes.
        {
            watchdog.arm("engine: " + e.path);
            testsupport::WithoutFileAccessOverride asUser;
            try {
                const cv::Mat image = readPhoto(e.path);
                EXPECT_EQ(image.type(), CV_8UC3);
                EXPECT_GE(std::min(image.cols, image.rows), kMinPhotoSide);
            } catch (const PhotoReadError& error) {
                EXPECT_EQ(error.path(), e.path);
                engineRefusal = PhotoReadError::reasonText(error.reason());
            } catch (const std::exception& error) {
                ADD_FAILURE() << "engine threw " << error.what();
            }
            if (e.name == "no-read-permission.jpg" && asUser.active()) {
                EXPECT_EQ(engineRefusal, "permission denied");
            }
            if (e.name == "named-pipe.jpg") {
                EXPECT_EQ(engineRefusal, "not a regular file");
            }

            // The thumbnail: an image within its box, or none; never a crash or a hang.
            watchdog.arm("thumbnail: " + e.path);
            const QImage thumbnail = ThumbnailLoader::readThumbnail(path, QSize(156, 109));
            if (!thumbnail.isNull()) {
                EXPECT_LE(thumbnail.width(), 156);
                EXPECT_LE(thumbnail.height(), 109);
            }
            // What the stitch reads, the list shows.
            if (!engineRefusal) {
                EXPECT_FALSE(thumbnail.isNull());
            }
        }

        // The command-line stitcher, given the file alone: it reads it, then
        // needs a second photo, or names the file and why.
        {
            watchdog.arm("cli: " + e.path);
            testsupport::ChildProcess cli({SEAMLINE_CLI, "-o", out.file("out.png"), "--", e.path},
                                          {.cwd = {}, .withoutFileAccessOverride = true});
            cli.finish(kSecondsPerFile);
            EXPECT_FALSE(cli.timedOut());
            EXPECT_EQ(cli.signal(), 0) << cli.err();
            EXPECT_LT(cli.maxRssKilobytes(), kMaxKilobytes);
            if (cli.exitCode() == 2) {
                // Named as a terminal can show it: a newline or a byte that is not text escaped.
                EXPECT_NE(cli.err().find(terminalText(e.name)), std::string::npos) << cli.err();
                for (const char c : cli.err()) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << cli.err();
            } else {
                EXPECT_EQ(cli.exitCode(), 1) << cli.err();
                EXPECT_NE(cli.err().find("Need more pictures."), std::string::npos) << cli.err();
            }
            EXPECT_EQ(engineRefusal.has_value(), cli.exitCode() == 2) << cli.err();
            EXPECT_FALSE(fs::exists(out.file("out.png")));
        }

        // The desktop's open request: taken, or refused in an alert naming it.
        {
            watchdog.arm("open request: " + e.path);
            testsupport::WithoutFileAccessOverride asUser;
            dialogs->alerts.clear();
            const bool taken = delegate.applicationOpenFile(path);
            runEvents(0.02);
            if (!taken) {
                ASSERT_EQ(dialogs->alerts.size(), 1u);
                EXPECT_TRUE(dialogs->alerts[0].alert.informativeText.contains(filepath::displayName(path)));
            }
            // A drop: listed, refused by name, or (not a photo type, or missing)
            // left out as the import's rule says.
            dialogs->alerts.clear();
            watchdog.arm("drop: " + e.path);
            NotificationCenter::defaultCenter().post(notif::kImportImage, {},
                                                     {{QStringLiteral("fileNames"), QStringList{path}}});
            const bool listed = list.imgPaths().contains(path);
            EXPECT_EQ(listed, taken);
            if (!listed && !dialogs->alerts.empty()) {
                EXPECT_TRUE(dialogs->alerts[0].alert.informativeText.contains(filepath::displayName(path)));
            }
            const Admission admission = admissionOf(path);
            if (admission != Admission::Accepted && admission != Admission::Missing && admission != Admission::NotImage) {
                EXPECT_EQ(dialogs->alerts.size(), 1u) << "refused without a word";
            }
        }
    }
    list.onRemoveAllFiles();
    EXPECT_LT(peakKilobytes(), kMaxKilobytes + 512 * 1024) << "the test process itself";
}

// Metadata made to hurt the reader: a colour profile of garbage, one cut
// short while claiming 100 kB, fifty 65 kB XMP segments, and an EXIF
// directory that points to itself. The set stitches all the same, at about
// the memory of a clean run, with a note naming the photo.
TEST(MetadataBombs, StitchWithANoteNamingThePhoto) {
    testsupport::TempDir dir;
    std::vector<std::string> photos = samplescene::write(dir.file("sample"), 3, {800, 600});
    std::string clean;
    {
        std::ifstream in(photos[1], std::ios::binary);
        clean.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A JPEG segment: marker, big-endian length, payload.
    auto segment = [](uint8_t marker, const std::string& payload) {
        const size_t length = payload.size() + 2;
        return std::string{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)} + payload;
    };
    auto icc = [&](const std::string& profile) {
        return segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + profile);
    };
    std::string garbage(3000, '\0');
    cv::RNG random(5);
    for (char& c : garbage) c = char(random.uniform(0, 256));
    std::string truncated(128 + 40, '\0');
    truncated[1] = char(0x01), truncated[2] = char(0x86), truncated[3] = char(0xA0);   // claims 100000 bytes
    truncated.replace(36, 4, "acsp");
    std::string xmp;
    for (int i = 0; i < 50; ++i)
        xmp += segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta>" + std::string(65000, 'x'));
    // IFD0 at offset 8 with one entry, the EXIF directory's pointer, set to 8.
    const std::string loop = segment(0xE1, std::string("Exif\0\0II*\0\x08\0\0\0\x01\0\x69\x87\x04\0\x01\0\0\0\x08\0\0\0\0\0\0\0", 32));
    const std::pair<const char*, std::string> bombs[] = {
        {"clean.jpg", ""}, {"garbage-profile.jpg", icc(garbage)}, {"truncated-profile.jpg", icc(truncated)},
        {"fifty-xmp.jpg", xmp}, {"exif-loop.jpg", loop},
    };
    long cleanKilobytes = 0;
    for (const auto& [name, inserted] : bombs) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << clean.substr(0, 2) << inserted << clean.substr(2);
        testsupport::ChildProcess cli({SEAMLINE_CLI, "-o", dir.file("out.tif"), "--", photos[0], path, photos[2]}, {});
        cli.finish(120);
        EXPECT_EQ(cli.exitCode(), 0) << cli.err();
        if (inserted.empty()) {
            cleanKilobytes = cli.maxRssKilobytes();
            EXPECT_EQ(cli.err().find("note:"), std::string::npos) << cli.err();
            continue;
        }
        EXPECT_NE(cli.err().find("note: " + path + ": "), std::string::npos) << cli.err();
        EXPECT_LT(cli.maxRssKilobytes(), cleanKilobytes + 64 * 1024) << "kB";
    }
}

}  // namespace
