// The steps of one call set-up in time order, and their medians over many set-ups.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velanti::bench {

using Clock = std::chrono::steady_clock;

// Times of the steps of one set-up, in milliseconds from its start. Steps are marked from any
// thread; a step marked again keeps its first time.
class SetupTimeline {
public:
    explicit SetupTimeline(Clock::time_point start) : start_(start) {}

    void Mark(const std::string& step);
    std::optional<double> At(const std::string& step) const;
    std::map<std::string, double> Steps() const;

private:
    Clock::time_point start_;
    mutable std::mutex mutex_;
    std::map<std::string, double> steps_;
};

// Per kind of set-up, the times of every step over all rounds; printed as medians in the
// order in which the steps happen.
class TimelineTable {
public:
    void Add(const std::string& kind, const SetupTimeline& timeline);
    // A figure of its own (for instance a span between two steps), kept beside the steps.
    void AddFigure(const std::string& kind, const std::string& figure, double ms);
    double Median(const std::string& kind, const std::string& stepOrFigure) const;
    // The smallest value that `fraction` of the rounds do not exceed (nearest rank); 0 when
    // there is none.
    double Percentile(const std::string& kind, const std::string& stepOrFigure,
                      double fraction) const;
    // Each step's median, in the order in which the steps happen.
    std::vector<std::pair<double, std::string>> StepMedians(const std::string& kind) const;
    void Print(const std::string& kind) const;

private:
    const std::vector<double>* Values(const std::string& kind,
                                      const std::string& stepOrFigure) const;

    std::map<std::string, std::map<std::string, std::vector<double>>> steps_;
    std::map<std::string, std::map<std::string, std::vector<double>>> figures_;
};

double MedianOf(std::vector<double> values);
double PercentileOf(std::vector<double> values, double fraction);

} // namespace velanti::bench
