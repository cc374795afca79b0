// Entry point of the benchmark executable. Besides the usual table it prints,
// at the end, each module benchmark's time over its standard counterpart's
// (medians when repetitions are aggregated), paired by name.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Module prefix, reference prefix: the rest of the two names is the same.
constexpr std::pair<const char *, const char *> kaPairs[] = {
    {"BM_HashMap_", "BM_StdMap_"},         {"BM_NameMap_", "BM_StdNameMap_"},
    {"BM_CodePage_", "BM_Iconv_"},         {"BM_WideFormat_", "BM_Snprintf_"},
    {"BM_BTree_", "BM_Multimap_"},         {"BM_BTree_", "BM_MultimapShuffled_"},
    {"BM_TextBuilder", "BM_U16String"},
    {"BM_DynArrayAppend", "BM_StdVectorPushBack"},
    {"BM_RecordCache_", "BM_HandCache_"},
    // Reading rows: the module's two paths against the same work by hand,
    // and the scripted driver's SQLGetData against its bound columns.
    {"BM_ReadStatement", "BM_ReadHandLoop"},
    {"BM_ReadSQLFunctions", "BM_ReadHandLoop"},
    {"BM_ReadBareGetData", "BM_ReadBoundColumns"},
    // Expanding a statement text against the same text assembled by hand.
    {"BM_StmtTextExpand", "BM_HandExpand"},
    // The SQL Server form: markers with bindings for texts.
    {"BM_SqlServerTextExpand", "BM_HandMarkers"},
    // A 3-part key's continuation tree built, rendered and expanded.
    {"BM_FilterContinue", "BM_HandContinue"},
    // Rows through the SQL table object, against the statement's read and
    // the hand loop of the same rows.
    {"BM_ReadTableForward", "BM_ReadStatement"},
    {"BM_ReadTableForward", "BM_ReadHandLoop"},
    {"BM_ReadTableBackward", "BM_ReadStatement"},
    {"BM_ReadTableBackward", "BM_ReadHandLoop"},
    {"BM_ReadTableForwardCached", "BM_ReadStatement"},
    {"BM_ReadTableBackwardCached", "BM_ReadStatement"},
    // Memory indexes over one row cache: the tree against std::multimap,
    // the sorted array against a std::vector kept with std::upper_bound.
    {"BM_MemIndexTree_", "BM_MemIndexMultimap_"},
    {"BM_MemIndexSorted_", "BM_MemIndexVector_"},
    // Result holders: a fill against SQLFetch/SQLGetData into a vector, walks
    // through a holder's index against a std::multimap over the same keys.
    {"BM_HolderFill", "BM_HandFillVector"},
    {"BM_HolderWalk_", "BM_MultimapWalk_"},
    // The module lock taken and nested once, against std::recursive_mutex.
    {"BM_ModuleLock_", "BM_StdRecursiveMutex_"},
    // Rows read next by next through the data-access object's operation 26
    // as the host calls it, against the same reads on the data file.
    {"BM_DataAccessNext", "BM_DataFileNext"},
};

class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const bool bAggregate = run.run_type == Run::RT_Aggregate;
      if (bAggregate && run.aggregate_name != "median") continue;
      benchmark::BenchmarkName name = run.run_name;
      name.repetitions.clear();
      const std::string sName = name.str();
      // A median replaces the single runs it was taken from.
      if (!bAggregate && m_medians.count(sName)) continue;
      if (bAggregate) m_medians[sName] = true;
      m_times[sName] = run.GetAdjustedRealTime() * Multiplier(run.time_unit);
      m_order.push_back(sName);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-72s %8s\n", "module / reference (real time per iteration, same work both sides)", "ratio");
    std::map<std::string, bool> done;
    for (const std::string &sName : m_order) {
      if (done[sName]) continue;
      done[sName] = true;
      for (const auto &[pszModule, pszReference] : kaPairs) {
        const std::string sModule = pszModule;
        if (sName.compare(0, sModule.size(), sModule) != 0) continue;
        const std::string sReference = pszReference + sName.substr(sModule.size());
        const auto it = m_times.find(sReference);
        if (it == m_times.end() || it->second <= 0) continue;
        std::printf("%-72s %8.2f\n", (sName + "  vs " + pszReference + "...").c_str(), m_times[sName] / it->second);
      }
    }
  }

 private:
  static double Multiplier(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
    }
  }
  std::map<std::string, double> m_times;  // ns per iteration
  std::vector<std::string> m_order;
  std::map<std::string, bool> m_medians;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
