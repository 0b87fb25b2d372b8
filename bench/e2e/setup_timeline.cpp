/*
 * Records when the named steps of one set-up happen, then gathers those times over many rounds.
 * SetupTimeline stamps each step under its mutex with milliseconds since its start.
 * TimelineTable::Add copies a timeline's snapshot into per-kind lists, beside stand-alone values
 * from AddFigure. Median, Percentile and Print read those lists back; the table itself takes no
 * lock.
 */
#include "setup_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace velanti::bench {

void SetupTimeline::Mark(const std::string& step) {
    // The time is taken before locking, so time spent waiting for another thread's Mark is not
    // charged to this step.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    std::lock_guard lock(mutex_);
    // emplace leaves an existing key untouched, which is how a repeated step keeps its first time.
    steps_.emplace(step, ms);
}

std::optional<double> SetupTimeline::At(const std::string& step) const {
    std::lock_guard lock(mutex_);
    const auto found = steps_.find(step);
    if (found == steps_.end())
        return std::nullopt;
    return found->second;
}

std::map<std::string, double> SetupTimeline::Steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

double MedianOf(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values: with 4 sorted values it
    // returns the one at index 2.
    return values[values.size() / 2];
}

double PercentileOf(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: 20 values at fraction 0.9 give rank ceil(18) = 18 and index 17. A fraction of
    // 0 gives rank 0, raised to 1 so the index is 0; a fraction above 1 is clamped to the last
    // value.
    const double rank = std::ceil(fraction * static_cast<double>(values.size()));
    const auto index = static_cast<std::size_t>(std::max(rank, 1.0)) - 1;
    return values[std::min(index, values.size() - 1)];
}

void TimelineTable::Add(const std::string& kind, const SetupTimeline& timeline) {
    for (const auto& [step, ms] : timeline.Steps())
        steps_[kind][step].push_back(ms);
}

void TimelineTable::AddFigure(const std::string& kind, const std::string& figure, double ms) {
    figures_[kind][figure].push_back(ms);
}

const std::vector<double>* TimelineTable::Values(const std::string& kind,
                                                 const std::string& stepOrFigure) const {
    // Steps are searched before figures, so a name used for both returns the step's values.
    for (const auto* table : {&steps_, &figures_}) {
        const auto byKind = table->find(kind);
        if (byKind == table->end())
            continue;
        const auto found = byKind->second.find(stepOrFigure);
        if (found != byKind->second.end())
            return &found->second;
    }
    return nullptr;
}

double TimelineTable::Median(const std::string& kind, const std::string& stepOrFigure) const {
    const std::vector<double>* values = Values(kind, stepOrFigure);
    return values != nullptr ? MedianOf(*values) : 0;
}

double TimelineTable::Percentile(const std::string& kind, const std::string& stepOrFigure,
                                 double fraction) const {
    const std::vector<double>* values = Values(kind, stepOrFigure);
    return values != nullptr ? PercentileOf(*values, fraction) : 0;
}

std::vector<std::pair<double, std::string>>
TimelineTable::StepMedians(const std::string& kind) const {
    std::vector<std::pair<double, std::string>> ordered;
    if (const auto byKind = steps_.find(kind); byKind != steps_.end()) {
        for (const auto& [step, times] : byKind->second)
            ordered.emplace_back(MedianOf(times), step);
    }
    // Pairs compare by median first, so steps come out in the order they happen on a typical
    // round; equal medians fall back to the step name.
    std::sort(ordered.begin(), ordered.end());
    return ordered;
}

void TimelineTable::Print(const std::string& kind) const {
    const std::vector<std::pair<double, std::string>> ordered = StepMedians(kind);
    std::printf("%s, median time of each step (ms from the start):\n", kind.c_str());
    double previous = 0;
    for (const auto& [ms, step] : ordered) {
        // The bracketed value is the gap from the previous step's median, or from 0 for the first
        // step: medians 12.0 then 30.5 print +12.0 and +18.5.
        std::printf("  %-34s %7.1f  (+%5.1f)\n", step.c_str(), ms, ms - previous);
        previous = ms;
    }
    if (const auto byKind = figures_.find(kind); byKind != figures_.end()) {
        for (const auto& [figure, values] : byKind->second) {
            // AddFigure always appends, so every figure list reached here has at least one value
            // to dereference.
            const auto [low, high] = std::minmax_element(values.begin(), values.end());
            std::printf("  %-34s median %.1f ms, min %.1f, max %.1f (n=%zu)\n", figure.c_str(),
                        MedianOf(values), *low, *high, values.size());
        }
    }
}

} // namespace velanti::bench
