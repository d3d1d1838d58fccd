/*
 * Prints each batch of runs as the console reporter would, then keeps the adjusted real time and
 * the items_per_second counter of each usable run under two keys, its whole name and its function
 * name. Time and Rate look a name up through Find, which tries the whole name first.
 * PrintTimeRatio divides one kept time by another, so it is only meaningful once
 * RunSpecifiedBenchmarks has returned.
 */
#include "ratio_reporter.h"

#include <ostream>

namespace sondrel::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // Errored runs are dropped, so a skipped benchmark yields no ratio. Aggregates other than the
    // median, such as the mean or stddev, are dropped too.
    if (run.error_occurred ||
        (run.run_type != Run::RT_Iteration && run.aggregate_name != "median")) {
      continue;
    }
    // Kept under one key, a later run replaces an earlier one.
    Kept kept{run.GetAdjustedRealTime(), std::nullopt};
    if (const auto rate = run.counters.find("items_per_second"); rate != run.counters.end()) {
      kept.rate = rate->second.value;
    }
    byName_[run.run_name.str()] = kept;
    // Every argument of one function shares this key, and the last one reported wins.
    // Md5Baseline/65536 and Md5Baseline/2162688 both land on "Md5Baseline", so callers that need
    // one of them must use its whole name.
    byFunction_[run.run_name.function_name] = kept;
  }
}

const RatioReporter::Kept* RatioReporter::Find(const std::string& name) const {
  if (const auto found = byName_.find(name); found != byName_.end()) {
    return &found->second;
  }
  const auto found = byFunction_.find(name);
  return found != byFunction_.end() ? &found->second : nullptr;
}

std::vector<std::string> RatioReporter::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, kept] : byName_) {
    names.push_back(name);
  }
  return names;
}

std::optional<double> RatioReporter::Time(const std::string& name) const {
  const Kept* kept = Find(name);
  // Rate stays empty for a run that has no items_per_second counter, even when its time was kept.
  return kept != nullptr ? std::optional<double>(kept->time) : std::nullopt;
}

std::optional<double> RatioReporter::Rate(const std::string& name) const {
  const Kept* kept = Find(name);
  return kept != nullptr ? kept->rate : std::nullopt;
}

void RatioReporter::PrintTimeRatio(const std::string& label, const std::string& subject,
                                   const std::string& baseline) {
  const std::optional<double> measured = Time(subject);
  const std::optional<double> base = Time(baseline);
  // A zero baseline prints nothing rather than dividing by it.
  if (measured && base && *base > 0) {
    GetOutputStream() << label << " = " << *measured / *base << "\n";
  }
}

}  // namespace sondrel::bench
