// The console reporter every benchmark program uses: prints the results as usual and keeps each
// benchmark's real time and rate (the median over repetitions, or the one run's), so that the
// program can print its ratios against the baseline it measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sondrel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override;

  // By the benchmark's whole name ("Md5Baseline/1234", "stream_1MiB/raw/real_time") or by its
  // function name ("stream_1MiB/raw"); nothing for a benchmark that did not run.
  std::optional<double> Time(const std::string& name) const;
  // items_per_second.
  std::optional<double> Rate(const std::string& name) const;
  // The whole names of the benchmarks that ran, in order of name.
  std::vector<std::string> Names() const;
  // "LABEL = RATIO", the time of `subject` over that of `baseline`, when both ran.
  void PrintTimeRatio(const std::string& label, const std::string& subject,
                      const std::string& baseline);

 private:
  struct Kept {
    double time = 0;
    std::optional<double> rate;
  };
  const Kept* Find(const std::string& name) const;

  std::map<std::string, Kept> byName_;
  std::map<std::string, Kept> byFunction_;
};

}  // namespace sondrel::bench
