#include "photolist/thumbnailloader.h"

#include "base/fileio.h"
#include "imageio/photoreader.h"
#include "platform/displaycolour.h"
#include "platform/filepath.h"
#include "platform/mainthread.h"
#include "platform/threadhandoff.h"

#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kCacheKilobytes = 256 * 1024;

}  // namespace

// Jobs go to the pool and come back through queues ThreadSanitizer cannot
// see into; the hand-overs are marked on this one address.
const char ThumbnailLoader::kHandOff = 0;

namespace {

ThumbnailLoader::FileStamp stampFrom(const struct stat& st) {
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

ThumbnailLoader::ThumbnailLoader(QObject* parent) : QObject(parent), m_cache(kCacheKilobytes) {
    m_pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

ThumbnailLoader::~ThumbnailLoader() {
    for (const Job& job : std::as_const(m_mapPending)) job.cancelled->store(true);
    m_pool.clear();
    // Workers post their results to this object, so none may outlive it.
    waitForDecodes();
}

ThumbnailLoader::FileStamp ThumbnailLoader::stampOf(const QString& path) {
    struct stat st {};
    if (::stat(filepath::toBytes(path).constData(), &st) != 0) return {};
    return stampFrom(st);
}

std::optional<QImage> ThumbnailLoader::thumbnail(const QString& path, QSize box) {
    const FileStamp stamp = stampOf(path);
    if (const CacheEntry* hit = m_cache.object(path); hit && hit->stamp == stamp && hit->box == box) return hit->image;

    auto pending = m_mapPending.find(path);
    if (pending != m_mapPending.end()) {
        if (pending->stamp == stamp && pending->box == box) return std::nullopt;   // already on its way
        pending->cancelled->store(true);
        m_mapPending.erase(pending);
    }

    Job job{m_nNextJob++, stamp, box, std::make_shared<std::atomic<bool>>(false)};
    m_mapPending.insert(path, job);
    // The result goes back through the main-thread hand-over; the loader may
    // be gone by then.
    std::function<void()> task = [self = QPointer<ThumbnailLoader>(this), path, job] {
        threadhandoff::received(&kHandOff);
        if (!job.cancelled->load()) {
            FileStamp decoded;
            const QImage image = decode(path, job.box, &decoded);
            mainthread::run([self, path, job, decoded, image] {
                if (self) self->finished(path, job, decoded, image);
            }, mainthread::Wait::No);
        }
        threadhandoff::sent(&kHandOff);   // to the wait for the pool
    };
    threadhandoff::sent(&kHandOff);
    m_pool.start(std::move(task));
    return std::nullopt;
}

void ThumbnailLoader::waitForDecodes() {
    m_pool.waitForDone();
    threadhandoff::received(&kHandOff);
}

void ThumbnailLoader::finished(const QString& path, const Job& job, FileStamp stamp, const QImage& image) {
    auto pending = m_mapPending.find(path);
    if (pending != m_mapPending.end() && pending->id == job.id) m_mapPending.erase(pending);
    // A cancelled decode may be older than the file's newest version.
    if (job.cancelled->load()) return;
    // Kept under the version actually decoded, which may be newer than the one requested.
    const qsizetype cost = image.sizeInBytes() / 1024 + 1;
    m_cache.insert(path, new CacheEntry{stamp, job.box, image}, cost);
    emit thumbnailReady(path, image);
}

void ThumbnailLoader::keepOnly(const QStringList& paths) {
    const QSet<QString> wanted(paths.begin(), paths.end());
    for (auto it = m_mapPending.begin(); it != m_mapPending.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        it->cancelled->store(true);
        it = m_mapPending.erase(it);
    }
}

QImage ThumbnailLoader::readThumbnail(const QString& path, QSize box) {
    return decode(path, box, nullptr);
}

QImage ThumbnailLoader::decode(const QString& path, QSize box, FileStamp* stamp) {
    // The stamp is that of whatever is there, also when it cannot be read, so
    // a pipe, a folder or an unreadable file is tried once per version.
    if (stamp) *stamp = stampOf(path);
    if (box.width() <= 0 || box.height() <= 0) return {};
    const QByteArray name = filepath::toBytes(path);
    // Opened without blocking and checked on the open descriptor: a named pipe
    // would otherwise block the worker until some writer came along.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return {};
    }
    if (stamp) *stamp = stampFrom(st);
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }

    // The content decides the format, not the name.
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kAllocationLimitMB);
    if (!reader.canRead()) {
        file.close();
        return decodeWithEngine(name, box);
    }
    // A file of several images (a TIFF whose first page is a small preview):
    // the largest, which is the page the stitch reads.
    if (const int count = reader.imageCount(); count > 1) {
        int largest = 0;
        qint64 largestArea = -1;
        for (int i = 0; i < std::min(count, kMaxPages); ++i) {
            if (!reader.jumpToImage(i)) break;
            const QSize size = reader.size();
            const qint64 area = size.isValid() ? qint64(size.width()) * size.height() : -1;
            if (area > largestArea) largest = i, largestArea = area;
        }
        reader.jumpToImage(largest);
    }
    const QSize stored = reader.size();   // from the header only
    if (!stored.isValid() || stored.width() <= 0 || stored.height() <= 0) return {};
    if (qint64(stored.width()) * stored.height() > kMaxSourcePixels) return {};

    // The scaled size applies to the pixels as stored, before the EXIF turn.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize upright = turned ? stored.transposed() : stored;
    QSize fit = upright.scaled(box, Qt::KeepAspectRatio);
    if (fit.width() > upright.width() || fit.height() > upright.height()) fit = upright;
    fit = fit.expandedTo(QSize(1, 1));   // a 4000 x 2 strip would round to 0 pixels high
    reader.setScaledSize(turned ? fit.transposed() : fit);

    // A photo in Display P3 or Adobe RGB is shown in the screen's colours, as the panorama is.
    const QImage image = toDisplayColours(reader.read(), displayColorSpace());
    if (image.isNull()) return {};
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

QImage ThumbnailLoader::decodeWithEngine(const QByteArray& path, QSize box) {
    std::string bytes;
    if (readRegularFile(path.toStdString(), bytes) != ReadFileError::None || bytes.empty()) return {};
    // Decoded at full size before scaling: held to the same budget as Qt's reader.
    const auto size = probeImageSize(bytes);
    if (!size || size->width <= 0 || size->height <= 0 ||
        qint64(size->width) * size->height > qint64(kAllocationLimitMB) * 1024 * 1024 / 4)
        return {};
    cv::Mat bgr;
    try {
        bgr = cv::imdecode(cv::Mat(1, int(bytes.size()), CV_8UC1, bytes.data()), cv::IMREAD_COLOR);
        if (bgr.empty()) return {};
        QSize fit = QSize(bgr.cols, bgr.rows).scaled(box, Qt::KeepAspectRatio);
        if (fit.width() > bgr.cols || fit.height() > bgr.rows) fit = QSize(bgr.cols, bgr.rows);
        fit = fit.expandedTo(QSize(1, 1));
        cv::resize(bgr, bgr, cv::Size(fit.width(), fit.height()), 0, 0, cv::INTER_AREA);
    } catch (const cv::Exception&) {
        return {};
    }
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    return QImage(bgra.data, bgra.cols, bgra.rows, qsizetype(bgra.step), QImage::Format_ARGB32)
        .convertToFormat(QImage::Format_RGB32);
}
