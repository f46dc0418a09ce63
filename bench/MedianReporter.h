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

/** benchmark::Initialize, with every benchmark run the given number of times in random order
    unless the command line sets the repetitions: all of them then see the same disturbances from
    the rest of the machine, and the reporter's medians stand for them. */
inline void initialiseRepeatedRuns (int argc, char** argv, int repetitions)
{
    // The flag library keeps pointers into the arguments, so they live as long as the program.
    static std::vector<std::string> added;
    static std::vector<char*> arguments;
    arguments.assign (argv, argv + argc);

    bool repeated = false;

    for (int i = 1; i < argc; ++i)
        repeated = repeated || std::string (argv[i]).rfind ("--benchmark_repetitions", 0) == 0;

    if (! repeated)
    {
        added = {"--benchmark_repetitions=" + std::to_string (repetitions),
                 "--benchmark_enable_random_interleaving=true"};

        for (auto& argument : added)
            arguments.push_back (argument.data());
    }

    int count = static_cast<int> (arguments.size());
    benchmark::Initialize (&count, arguments.data());
}
