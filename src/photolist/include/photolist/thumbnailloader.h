#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>

// Decodes reduced-size photo thumbnails on worker threads and keeps them by
// path, file size, modification time and box, so that a rebuilt strip shows
// them at once. Lives on the main thread; only the decoding runs elsewhere.
class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // Sources with more pixels than this are refused from their header: a few
    // hundred bytes can claim gigabytes.
    static constexpr qint64 kMaxSourcePixels = 250'000'000;
    // Ceiling for formats that must be decoded at full size before scaling
    // (JPEG decodes straight to the reduced size).
    static constexpr int kAllocationLimitMB = 512;
    // Pages of a multi-page file looked at for the largest.
    static constexpr int kMaxPages = 64;

    explicit ThumbnailLoader(QObject* parent = nullptr);
    // Waits for decodes already under way (a fraction of a second at most).
    ~ThumbnailLoader() override;

    // The thumbnail of `path` fitting `box` (device pixels), when the cache holds
    // one for the file as it is now; a null image stands for an unreadable file.
    // Otherwise nothing: the decode is queued, once, and thumbnailReady follows.
    std::optional<QImage> thumbnail(const QString& path, QSize box);

    // Forgets queued decodes of any other path (removed photos).
    void keepOnly(const QStringList& paths);

    int pendingCount() const { return int(m_mapPending.size()); }
    // Blocks until no decode runs any more; their results are still to be
    // delivered by the event loop.
    void waitForDecodes();

    // Reads `path` scaled to fit `box` keeping its aspect (never enlarged),
    // turned upright by its EXIF orientation, in the display's colours; of a
    // file of several pages, the largest.
    // Formats Qt cannot read (JPEG 2000, Sun raster) are decoded by the
    // engine's reader. Null when the path is not a regular file, not a
    // readable image, or too large. Safe on any thread.
    static QImage readThumbnail(const QString& path, QSize box);

    // What identifies one version of a file; a missing file has size -1.
    struct FileStamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    };

signals:
    void thumbnailReady(const QString& path, const QImage& image);

private:
    struct CacheEntry {
        FileStamp stamp;
        QSize box;
        QImage image;
    };
    struct Job {
        quint64 id = 0;
        FileStamp stamp;
        QSize box;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    static FileStamp stampOf(const QString& path);
    static QImage decodeWithEngine(const QByteArray& path, QSize box);
    static QImage decode(const QString& path, QSize box, FileStamp* stamp);
    void finished(const QString& path, const Job& job, FileStamp stamp, const QImage& image);

    static const char kHandOff;
    QThreadPool m_pool;
    QCache<QString, CacheEntry> m_cache;
    QHash<QString, Job> m_mapPending;
    quint64 m_nNextJob = 1;
};
