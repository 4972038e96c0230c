#pragma once
// A Google Benchmark console reporter that also remembers each run's real
// time per iteration, so a benchmark can print how it compares with its
// baseline ("x times the baseline") after the table.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace lqbench {

// How every benchmark's ratios read, stated in each one's header line: ours
// over the anchor's time (for rates, the anchor's rate over ours), so a
// ratio below 1 means ours is faster.
constexpr const char* kDirection = "ratios are ours/anchor time, below 1 = ours faster";

// Ours over the anchor's time; -1 when either is missing.
inline double ratio(double oursTime, double anchorTime)
{
    return oursTime > 0 && anchorTime > 0 ? oursTime / anchorTime : -1;
}

// The middle of the values (the mean of the two middle ones for an even
// count), so one slow round on a busy machine does not move the figure;
// -1 when there are none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace lqbench

class LqRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
            for (const auto& c : run.counters)
                m_counters[run.benchmark_name()][c.first] = c.second.value;
        }
    }

    // Real time per iteration, in the run's time unit; negative when absent.
    double time(const std::string& name) const
    {
        const auto it = m_times.find(name);
        return it == m_times.end() ? -1.0 : it->second;
    }

    double counter(const std::string& name, const std::string& counter) const
    {
        const auto it = m_counters.find(name);
        if (it == m_counters.end())
            return -1.0;
        const auto c = it->second.find(counter);
        return c == it->second.end() ? -1.0 : c->second;
    }

    // Prints "label: <ours> vs <baseline> = ratio" for two named runs, the
    // first one after a line that says which way the ratios read.
    void printRatio(const char* label, const std::string& ours, const std::string& baseline) const
    {
        if (!m_headerPrinted) {
            std::printf("ratios (%s):\n", lqbench::kDirection);
            m_headerPrinted = true;
        }
        const double a = time(ours);
        const double b = time(baseline);
        if (a <= 0 || b <= 0) {
            std::printf("%s: not measured\n", label);
            return;
        }
        std::printf("%s: %.4g vs baseline %.4g per iteration -> %.3gx the baseline's time\n", label, a, b, a / b);
    }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, std::map<std::string, double>> m_counters;
    mutable bool m_headerPrinted = false;
};
