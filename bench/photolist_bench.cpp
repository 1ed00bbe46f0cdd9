// Thumbnail strip under load: forty 24 MP JPEGs added at once to a photo
// list shown offscreen. Measures the time until every thumbnail is shown, the
// longest main-thread stall (largest gap between ticks of a 5 ms heartbeat),
// and the time of a rebuild after a resize; then times the plain way (each
// photo decoded at full size on the main thread) on a few photos for the ratio.
//
// usage: photolist_bench [--count N] [--runs N] [--plain N]
// --runs: measurements with a fresh view (empty thumbnail cache) on the same files.
// The photos are generated into a temporary folder and deleted afterwards.

#include "photolist/photoslistview.h"
#include "photolist/thumbnailcell.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;   // 24 MP

// Smooth shading, mid-scale pattern and fine grain, so that the files are as
// large and as slow to entropy-decode as camera photos (several MB each).
QImage texturedBase() {
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int((seed >> 24) % 41) - 20;
            const double v = 128 + 60 * std::sin(x * 0.004 + y * 0.002) + 30 * std::sin(x * 0.05) * std::cos(y * 0.037);
            line[x] = qRgb(qBound(0, int(v) + grain, 255), qBound(0, int(v * 0.8 + 30) + grain, 255),
                           qBound(0, int(255 - v) + grain, 255));
        }
    }
    return img;
}

// An APP1 segment holding only EXIF orientation `orientation`, to be put right after SOI.
QByteArray exifOrientation(quint16 orientation) {
    QByteArray tiff;
    tiff.append("MM\0\x2a", 4);                       // big-endian TIFF header
    tiff.append("\0\0\0\x08", 4);                     // IFD0 at offset 8
    tiff.append("\0\x01", 2);                         // one entry
    tiff.append("\x01\x12\0\x03\0\0\0\x01", 8);       // Orientation, SHORT, count 1
    tiff.append(char(orientation >> 8)).append(char(orientation & 0xFF)).append("\0\0", 2);
    tiff.append("\0\0\0\0", 4);                       // no next IFD
    QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int len = int(payload.size()) + 2;
    QByteArray seg("\xFF\xE1", 2);
    seg.append(char(len >> 8)).append(char(len & 0xFF));
    return seg + payload;
}

bool writePhoto(const QImage& base, int index, const QString& path) {
    QImage img = base.copy();
    {
        QPainter p(&img);
        QRandomGenerator rng(quint32(1000 + index));
        for (int k = 0; k < 40; ++k) {
            p.setBrush(QColor::fromHsv(rng.bounded(360), 120 + rng.bounded(100), 80 + rng.bounded(160)));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPoint(rng.bounded(kWidth), rng.bounded(kHeight)), 50 + rng.bounded(600), 50 + rng.bounded(400));
        }
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(900);
        p.setFont(f);
        p.drawText(img.rect(), Qt::AlignCenter, QString::number(index));
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    if (!writer.write(img)) return false;
    // Every fifth photo stands upright only through its EXIF orientation.
    if (index % 5 == 4) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return false;
        QByteArray bytes = f.readAll();
        f.close();
        bytes.insert(2, exifOrientation(6));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return false;
    }
    return true;
}

QStringList generatePhotos(const QString& dir, int count) {
    const QImage base = texturedBase();
    QStringList paths;
    for (int i = 0; i < count; ++i) paths << QStringLiteral("%1/photo_%2.jpg").arg(dir).arg(i, 2, 10, QLatin1Char('0'));
    std::vector<std::thread> writers;
    std::atomic<bool> ok = true;
    const int threads = std::max(1, QThread::idealThreadCount());
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = t; i < count; i += threads) {
                if (!writePhoto(base, i, paths[i])) ok = false;
            }
        });
    }
    for (auto& w : writers) w.join();
    if (!ok) return {};
    return paths;
}

// Largest gap between ticks of a 5 ms timer on the main thread.
class Heartbeat : public QObject {
public:
    Heartbeat() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_nMaxGapNs = std::max(m_nMaxGapNs, now - m_nLastNs);
            m_nLastNs = now;
        });
    }
    void start() {
        m_nMaxGapNs = 0;
        m_clock.start();
        m_nLastNs = 0;
        m_timer.start();
    }
    double stop() {
        const qint64 now = m_clock.nsecsElapsed();
        m_nMaxGapNs = std::max(m_nMaxGapNs, now - m_nLastNs);
        m_timer.stop();
        return m_nMaxGapNs / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nLastNs = 0;
    qint64 m_nMaxGapNs = 0;
};

bool allShown(const PhotosListView& view) {
    for (int i = 0; i < view.imgPaths().size(); ++i) {
        const ThumbnailCell* cell = view.cellOfPhoto(i);
        if (!cell || !cell->hasImage() || cell->image().isNull()) return false;
    }
    return true;
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// User + system CPU time of the whole process so far.
double processCpuMs() {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int count = 40, plain = 3, runCount = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--count") count = std::max(1, atoi(argv[++i]));
        else if (arg == "--plain") plain = std::max(0, atoi(argv[++i]));
        else if (arg == "--runs") runCount = std::max(1, atoi(argv[++i]));
    }

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    const QStringList paths = generatePhotos(dir.path(), count);
    if (paths.isEmpty()) {
        std::fprintf(stderr, "could not write the photos\n");
        return 1;
    }
    qint64 bytes = 0;
    for (const QString& p : paths) bytes += QFileInfo(p).size();
    std::printf("photos: %d JPEGs of %dx%d (every fifth with EXIF orientation 6), %.1f MB each on average; "
                "generated in %.1f s\n",
                count, kWidth, kHeight, bytes / 1e6 / count, clock.elapsed() / 1000.0);
    std::printf("cores: %d\n\n", QThread::idealThreadCount());

    struct Run {
        double allShownMs, cpuMs, coresBusy, addCallMs, addStallMs, rebuildMedianMs, rebuildMaxMs, resizeStallMs;
        bool stillShown;
    };
    std::vector<Run> runs;
    for (int r = 0; r < runCount; ++r) {
        // A fresh view each run: its thumbnail cache starts empty.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new PhotosListView(&window);
        layout->addWidget(view);
        window.resize(1200, 800);
        window.show();
        runFor(300);   // let the first layout and its rebuild settle

        // 1. All photos added at once (the files are in the OS page cache).
        Heartbeat heartbeat;
        heartbeat.start();
        runFor(50);
        const double cpuBefore = processCpuMs();
        clock.restart();
        view->updatePhotos(paths);
        Run run{};
        run.addCallMs = clock.nsecsElapsed() / 1e6;
        {
            QEventLoop loop;
            QObject::connect(view, &PhotosListView::thumbnailShown, &loop, [&] {
                if (allShown(*view)) loop.quit();
            });
            QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
            if (!allShown(*view)) loop.exec();
        }
        window.repaint();
        run.allShownMs = clock.nsecsElapsed() / 1e6;
        run.cpuMs = processCpuMs() - cpuBefore;
        run.coresBusy = run.cpuMs / run.allShownMs;
        runFor(50);
        run.addStallMs = heartbeat.stop();
        if (!allShown(*view)) {
            std::fprintf(stderr, "not every thumbnail arrived\n");
            return 1;
        }

        // 2. Rebuilds after resizes, thumbnails cached.
        const QSize sizes[] = {{900, 700}, {1400, 900}, {700, 1000}, {1200, 800}};
        std::vector<double> rebuildMs;
        heartbeat.start();
        for (int round = 0; round < 5; ++round) {
            for (const QSize& s : sizes) {
                window.resize(s);
                QCoreApplication::sendPostedEvents();
                clock.restart();
                view->viewDidEndLiveResize();
                window.repaint();
                rebuildMs.push_back(clock.nsecsElapsed() / 1e6);
                runFor(PhotosListView::kLiveResizeEndMs + 30);   // the resize's own rebuild runs here too
            }
        }
        run.resizeStallMs = heartbeat.stop();
        run.rebuildMedianMs = median(rebuildMs);
        run.rebuildMaxMs = *std::max_element(rebuildMs.begin(), rebuildMs.end());
        run.stillShown = allShown(*view);
        runs.push_back(run);
    }

    // 3. The plain way: every photo decoded whole on the main thread, then scaled.
    std::vector<double> plainMs;
    for (int i = 0; i < std::min(plain, count); ++i) {
        clock.restart();
        QImageReader reader(paths[i]);
        reader.setAutoTransform(true);
        reader.setAllocationLimit(1024);
        const QImage full = reader.read();
        const QImage thumb = full.scaled(156, 109, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        plainMs.push_back(clock.nsecsElapsed() / 1e6);
        if (thumb.isNull()) std::fprintf(stderr, "plain decode failed for %s\n", qPrintable(paths[i]));
    }
    const double plainPerPhoto = median(plainMs);

    auto column = [&](auto field) {
        std::vector<double> v;
        for (const Run& r : runs) v.push_back(r.*field);
        return v;
    };
    auto row = [&](const char* what, std::vector<double> v, const char* unit) {
        std::printf("%-52s", what);
        for (double x : v) std::printf(" %8.1f", x);
        std::printf("   median %8.1f %s\n", median(v), unit);
    };
    std::printf("%-52s", "measure (one column per run)");
    for (int r = 0; r < runCount; ++r) std::printf(" %8s", qPrintable(QStringLiteral("run %1").arg(r + 1)));
    std::printf("\n");
    row("all thumbnails shown after adding the photos", column(&Run::allShownMs), "ms");
    row("  of which the adding call (main thread)", column(&Run::addCallMs), "ms");
    row("  CPU time used meanwhile (all threads)", column(&Run::cpuMs), "ms");
    row("  cores kept busy (CPU time / wall time; 2 at most)", column(&Run::coresBusy), "");
    row("longest main-thread stall while they load", column(&Run::addStallMs), "ms");
    row("rebuild after a resize + repaint, median", column(&Run::rebuildMedianMs), "ms");
    row("rebuild after a resize + repaint, slowest", column(&Run::rebuildMaxMs), "ms");
    row("longest main-thread stall during resizes", column(&Run::resizeStallMs), "ms");
    bool stillShown = true;
    for (const Run& r : runs) stillShown = stillShown && r.stillShown;
    std::printf("%-52s %s\n", "thumbnails still shown after every rebuild", stillShown ? "yes" : "NO");

    const double shownMedian = median(column(&Run::allShownMs));
    const double rebuildMedian = median(column(&Run::rebuildMedianMs));
    if (!plainMs.empty()) {
        std::printf("\n%-52s %8.0f ms\n", "plain way: one photo decoded whole on the main thread", plainPerPhoto);
        std::printf("%-52s %8.0f ms\n", "plain way: main thread blocked per rebuild (x count)", plainPerPhoto * count);
        std::printf("%-52s %8.0fx\n", "plain rebuild / rebuild here (medians)", plainPerPhoto * count / rebuildMedian);
        std::printf("%-52s %8.1fx\n", "plain first showing / first showing here (medians)",
                    plainPerPhoto * count / shownMedian);
    }
    const bool goals = shownMedian < 3000 && median(column(&Run::addStallMs)) < 50 &&
                       median(column(&Run::resizeStallMs)) < 50 && median(column(&Run::rebuildMaxMs)) < 50;
    std::printf("\ngoals on the medians (all shown < 3 s, stalls < 50 ms, rebuild < 50 ms): %s\n",
                goals ? "met" : "NOT met");
    return 0;
}
