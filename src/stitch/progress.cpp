#include "stitch/progress.h"

#include <algorithm>

JobProgress::JobProgress(const std::atomic<int32_t>& cancelFlag, Listener listener)
    : m_cancelFlag(cancelFlag), m_listener(std::move(listener)) {
    m_weights.fill(1.0);
}

void JobProgress::plan(const std::array<double, kStageCount>& weights) {
    std::scoped_lock lock(m_mutex);
    // Stages already under way keep their share; the rest of the bar, from
    // where it stands, is shared out afresh among the stages still to come.
    int first = 0;
    while (first < kStageCount && m_done[size_t(first)] > 0) ++first;
    m_base = m_last.overall;
    m_planStage = first;
    m_weights = weights;
    // A stage under way finishes inside its old share: fold its remainder into the base.
    for (int s = 0; s < first; ++s) m_done[size_t(s)] = 1.0;
}

void JobProgress::stage(Stage stage, double fraction) {
    ProgressReport report;
    {
        std::scoped_lock lock(m_mutex);
        const size_t index = size_t(stage);
        fraction = std::clamp(fraction, 0.0, 1.0);
        m_done[index] = std::max(m_done[index], fraction);
        double total = 0, done = 0;
        for (int s = m_planStage; s < kStageCount; ++s) {
            total += m_weights[size_t(s)];
            done += m_weights[size_t(s)] * m_done[size_t(s)];
        }
        const double overall = total > 0 ? m_base + (1.0 - m_base) * done / total : 1.0;
        report.stage = stage;
        report.stageFraction = m_done[index];
        report.overall = std::max(m_last.overall, std::min(1.0, overall));
        m_last = report;
    }
    if (m_listener) m_listener(report);
}

ProgressReport JobProgress::last() const {
    std::scoped_lock lock(m_mutex);
    return m_last;
}
