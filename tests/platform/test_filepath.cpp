/*
 * Checks the path helpers: fromBytes and toBytes must carry any byte string through QString and
 * back unchanged, with valid UTF-8 read as the text it is. displayName must show bytes that are
 * not UTF-8 with the replacement character. kindOf must classify a path after following links and
 * tell denied access from absence. absolute must join a relative name to the working folder byte
 * for byte.
 */
#include "platform/filepath.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Any bytes survive the trip through QString; valid UTF-8 reads as the text it is.
TEST(FilePath, NamesKeepTheirBytes) {
    // The cases cover valid multi-byte text, a four-byte sequence and several malformed sequences:
    // bad bytes, an overlong form, a surrogate, a value past the Unicode range, and a sequence cut
    // short mid-name and at the end. Together they exercise both branches below.
    const QByteArray cases[] = {
        "/photos/plain.jpg",
        "/photos/\xC3\x84rger \xE5\x86\x99\xE7\x9C\x9F.jpg",   // UTF-8
        "/photos/\xF0\x9F\x93\xB7.jpg",                        // outside the BMP
        "/photos/bad-utf8-\xFF\xFE.jpg",
        "/photos/\xC9t\xE9.jpg",                               // Latin-1
        "/photos/overlong-\xC0\xAF.jpg",
        "/photos/surrogate-\xED\xA0\x80.jpg",
        "/photos/too-high-\xF4\x90\x80\x80.jpg",
        "/photos/cut-\xE5\x86.jpg",
        "/photos/ends-in-a-lead-\xE5",
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        const QString path = filepath::fromBytes(bytes);
        EXPECT_EQ(filepath::toBytes(path), bytes);
        // Bytes are valid UTF-8 exactly when decoding and re-encoding gives them back unchanged,
        // and that decides which expectation applies.
        if (QString::fromUtf8(bytes).toUtf8() == bytes) {
            EXPECT_EQ(path, QString::fromUtf8(bytes));   // valid names are plain text
        } else {
            // For an invalid name the path must differ from Qt's lossy decoding, because that
            // decoding replaces bytes and could not give them back.
            EXPECT_NE(path, QString::fromUtf8(bytes));
            EXPECT_TRUE(filepath::displayName(path).contains(QChar::ReplacementCharacter));
        }
    }
    // The fixed seed makes every run try the same 2000 strings: lengths 0 to 23 and bytes 1 to
    // 255, so no NUL cuts a name short.
    std::mt19937 random(11);
    for (int i = 0; i < 2000; ++i) {
        QByteArray bytes(int(random() % 24), '\0');
        for (char& c : bytes) c = char(1 + random() % 255);
        ASSERT_EQ(filepath::toBytes(filepath::fromBytes(bytes)), bytes) << bytes.toHex().toStdString();
    }
    // The single invalid byte is shown as one replacement character, while the valid text around
    // it stays as it is.
    EXPECT_EQ(filepath::displayName(filepath::fromBytes("a-\xFF.jpg")), QString::fromUtf8("a-\xEF\xBF\xBD.jpg"));
    // Emoji whose second UTF-16 half lies among the kept bytes' stand-ins
    // (U+1F4F7 is D83D DCF7) are characters, shown as they are.
    for (const char* name : {"\xF0\x9F\x93\xB7 holiday.jpg", "\xF0\x9F\x92\x80.jpg", "\xF0\x9F\x98\x80.jpg"})
        EXPECT_EQ(filepath::displayName(filepath::fromBytes(name)), QString::fromUtf8(name)) << name;
}

// Each case pairs a path with the Kind that kindOf must report once links are followed.
TEST(FilePath, KindFollowsLinksAndTellsPermissionFromAbsence) {
    testsupport::TempDir dir;
    std::ofstream(dir.file("photo.jpg")) << "x";
    // A relative link target is resolved against the link's own folder, so this link reaches
    // photo.jpg.
    std::filesystem::create_symlink("photo.jpg", dir.path() / "link.jpg");
    std::filesystem::create_symlink("nowhere.jpg", dir.path() / "dangling.jpg");
    // Two links naming each other never resolve, so they must count as broken, like a dangling
    // link.
    std::filesystem::create_symlink("loop-b.jpg", dir.path() / "loop-a.jpg");
    std::filesystem::create_symlink("loop-a.jpg", dir.path() / "loop-b.jpg");
    std::filesystem::create_directory(dir.path() / "folder.jpg");
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "closed");
    std::ofstream(dir.file("closed/inside.jpg")) << "x";
    ::chmod(dir.file("closed").c_str(), 0);
    // A name holding a byte that is not UTF-8 must still be found through fromBytes.
    const QByteArray odd = QByteArray::fromStdString(dir.file("\xFF.jpg"));
    std::ofstream(odd.toStdString()) << "x";

    using filepath::Kind;
    const std::pair<QString, Kind> cases[] = {
        {QString::fromStdString(dir.file("photo.jpg")), Kind::Regular},
        {QString::fromStdString(dir.file("link.jpg")), Kind::Regular},
        {QString::fromStdString(dir.file("dangling.jpg")), Kind::BrokenLink},
        {QString::fromStdString(dir.file("loop-a.jpg")), Kind::BrokenLink},
        // The system would stop at the NUL and find photo.jpg.
        {QString::fromStdString(dir.file("photo.jpg")) + QChar(0) + QStringLiteral("other.jpg"), Kind::InvalidName},
        {QString::fromStdString(dir.file("missing.jpg")), Kind::Missing},
        {QString::fromStdString(dir.file("folder.jpg")), Kind::Folder},
        {QString::fromStdString(dir.file("pipe.jpg")), Kind::Special},
        {filepath::fromBytes(odd), Kind::Regular},
        {QString(), Kind::Missing},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(filepath::kindOf(path), kind) << path.toStdString();
    // Root passes any permission check, so the denied case runs only when that override can be
    // dropped.
    testsupport::WithoutFileAccessOverride asUser;
    if (!asUser.active()) GTEST_SKIP() << "root's file access cannot be dropped here";
    EXPECT_EQ(filepath::kindOf(QString::fromStdString(dir.file("closed/inside.jpg"))), Kind::PermissionDenied);
}

TEST(FilePath, AbsoluteUsesTheWorkingFolder) {
    testsupport::TempDir dir;
    // The working folder's name is not valid UTF-8, so absolute must join bytes rather than
    // decoded text.
    const QByteArray odd = QByteArray::fromStdString(dir.file("\xE9t\xE9"));
    ASSERT_EQ(::mkdir(odd.constData(), 0700), 0);
    const std::filesystem::path before = std::filesystem::current_path();
    ASSERT_EQ(::chdir(odd.constData()), 0);
    const QString absolute = filepath::absolute(QStringLiteral("./a.jpg"));
    const QString unchanged = filepath::absolute(QStringLiteral("/x/b.jpg"));
    // The old working folder is restored before any check, so a failed expectation cannot leave
    // later tests in a temporary folder.
    std::filesystem::current_path(before);
    // The leading "./" is dropped: the result is the folder's bytes, then "/a.jpg".
    EXPECT_EQ(filepath::toBytes(absolute), odd + "/a.jpg");
    EXPECT_EQ(unchanged, QStringLiteral("/x/b.jpg"));
}

}  // namespace
