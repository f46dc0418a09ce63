#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

/** Keeps the console output and remembers the "ns_per_sample" counter of each benchmark in ns:
    the median when the runs are repeated, otherwise the single run's value. */
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            const auto it = run.counters.find ("ns_per_sample");

            if (it == run.counters.end())
                continue;

            const auto name = run.run_name.str();
            const auto value = it->second.value * 1.0e9;

            if (run.run_type == Run::RT_Aggregate)
            {
                if (run.aggregate_name == "median")
                {
                    results[name] = value;
                    fromMedian.insert (name);
                }
            }
            else if (fromMedian.count (name) == 0)
            {
                results[name] = value;
            }
        }
    }

    std::map<std::string, double> results;

private:
    std::set<std::string> fromMedian;
};
