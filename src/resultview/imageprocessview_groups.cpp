// Several panoramas from one set: every group of joined photos made into its
// own panorama, kept as they come, and picked from a row over the view.

#include "resultview/imageprocessview.h"

#include "platform/localization.h"
#include "platform/mainthread.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

constexpr int kThumbnailHeight = 56;

// A small BGRA copy for the row's buttons.
QImage thumbnailOf(const cv::Mat& image, const DiskPanorama& disk) {
    const cv::Size size = image.empty() ? disk.size() : image.size();
    if (size.empty()) return {};
    const int height = std::min(kThumbnailHeight, size.height);
    const cv::Size target(std::max(1, int(double(size.width) * height / size.height)), std::max(1, height));
    cv::Mat small;
    if (image.empty()) cv::cvtColor(disk.reduced(target), small, cv::COLOR_BGR2BGRA);
    else cv::resize(image, small, target, 0, 0, cv::INTER_AREA);
    if (small.channels() == 3) cv::cvtColor(small, small, cv::COLOR_BGR2BGRA);
    // Format_ARGB32 is B, G, R, A in memory on the little-endian machines we build for.
    return QImage(small.data, small.cols, small.rows, int(small.step), QImage::Format_ARGB32).copy();
}

}  // namespace

void ImageProcessView::stitchEveryGroup() {
    if (m_bTearingDown.load()) return;
    hideLeftOut();
    forgetGroups();
    m_bEachGroupNext = true;
    StitchPhotos();
}

int ImageProcessView::groupCount() const {
    std::scoped_lock lock(m_mutexGroups);
    return int(m_vGroups.size());
}

bool ImageProcessView::keepGroupResult(const cv::Mat& image, const DiskPanorama& disk, const PanoramaInfo& info) {
    GroupResult group{image, disk, info, thumbnailOf(image, disk), {}};
    {
        std::scoped_lock lock(m_mutexFraming);
        group.framing = m_framingOfJob;
    }
    std::scoped_lock lock(m_mutexGroups);
    m_vGroups.push_back(std::move(group));
    return m_vGroups.size() == 1;
}

// The row goes with the stitch that replaces it; the panoramas it held are
// dropped by the next job, on the worker, before it keeps any of its own.
void ImageProcessView::forgetGroups() {
    m_nGroupShown = -1;
    if (m_viewGroupRow) m_viewGroupRow->deleteLater();
    m_viewGroupRow = nullptr;
}

void ImageProcessView::showGroup(int index) {
    if (m_bTearingDown.load() || index < 0 || index >= groupCount() || index == m_nGroupShown) return;
    // Shown through the worker, as a stitch's result is: written as the
    // result file and handed to the view the same way.
    m_nGroupPicked = index;
    m_nGroupShown = index;
    ++m_nStitchRequests;
    cancelProcessThread();
    releaseBuffers();
    queueCommand(kCommandShowGroup);
}

void ImageProcessView::dealShowGroup() {
    GroupResult group;
    {
        std::scoped_lock lock(m_mutexGroups);
        const int index = m_nGroupPicked.load();
        if (index < 0 || index >= int(m_vGroups.size())) return;
        group = m_vGroups[size_t(index)];
        // A framing change lays this one out, with the framing it was made with.
        m_panoramaEngine->chooseKept(index);
    }
    {
        std::scoped_lock lock(m_mutexFraming);
        m_framingOfJob = group.framing;
    }
    if (!group.disk.empty()) dealLargeStitchResult(group.disk, group.info);
    else dealStitchResult(group.image.clone(), group.info);
}

void ImageProcessView::showGroupRow() {
    if (m_bTearingDown.load()) return;
    std::vector<GroupResult> groups;
    {
        std::scoped_lock lock(m_mutexGroups);
        groups = m_vGroups;
    }
    if (groups.size() < 2) return;
    if (m_viewGroupRow) m_viewGroupRow->deleteLater();
    if (m_nGroupShown < 0) m_nGroupShown = 0;

    auto* row = new QFrame(this);
    row->setObjectName(QStringLiteral("groupRow"));
    row->setStyleSheet(QStringLiteral("#groupRow { background: rgba(24, 24, 28, 220); border-radius: 6px; }"
                                      " QLabel { color: #e8e8e8; }"
                                      " QToolButton { color: #e8e8e8; border: 2px solid transparent; border-radius: 4px; }"
                                      " QToolButton:checked { border-color: #d9a53a; }"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 6, 8, 6);
    auto* caption = new QLabel(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "Panoramas:")), row);
    layout->addWidget(caption);
    auto* buttons = new QButtonGroup(row);
    buttons->setExclusive(true);
    for (size_t i = 0; i < groups.size(); ++i) {
        const GroupResult& g = groups[i];
        auto* button = new QToolButton(row);
        button->setObjectName(QStringLiteral("group%1").arg(i + 1));
        button->setCheckable(true);
        button->setChecked(int(i) == m_nGroupShown);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(QPixmap::fromImage(g.thumbnail));
        button->setIconSize(g.thumbnail.size().boundedTo(QSize(kThumbnailHeight * 4, kThumbnailHeight)));
        //: Under a panorama's thumbnail in the row of panoramas made from one set.
        button->setText(l10n::localized(QT_TRANSLATE_NOOP("Seamline", "%1 photos")).arg(g.info.keptPaths.size()));
        QStringList names;
        for (const std::string& path : g.info.keptPaths)
            names << QFileInfo(QString::fromUtf8(path.c_str())).fileName();
        button->setToolTip(names.join(QLatin1Char('\n')));
        buttons->addButton(button, int(i));
        layout->addWidget(button);
    }
    connect(buttons, &QButtonGroup::idClicked, this, [this](int index) { showGroup(index); });
    m_viewGroupRow = row;
    placeGroupRow();
    row->show();
    row->raise();
}

void ImageProcessView::placeGroupRow() {
    if (!m_viewGroupRow) return;
    m_viewGroupRow->adjustSize();
    const QSize size = m_viewGroupRow->size().boundedTo(QSize(width() - 24, height()));
    m_viewGroupRow->resize(size);
    // Above the zoom bar along the view's foot.
    m_viewGroupRow->move((width() - size.width()) / 2, std::max(0, height() - size.height() - 64));
}
