// Reading and writing a large workspace document (5,000 items of every kind, about
// 4 MB) and a synthetic document of saved views, maps and raw values, side by side with
// nlohmann-json parsing and dumping the same text.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "protocol/json/json.h"
#include "tests/protocol/json/sample_records.h"
#include "tests/protocol/workspace/sample_workspace.h"

namespace {

using namespace lumivane;
using json::sample::Display;
using json::sample::Doc;
using json::sample::View;

// Builds the synthetic document once, on the first call, and returns the same object from then on.
// The loop yields 12,000 items, of which 4,000 have no display (i = 0, 3, 6 and so on), 1,200
// named views (one in ten) and 3,000 raw values in extras (one in four).
const Doc& document() {
  static const Doc doc = [] {
    Doc d;
    d.version = 1;
    d.screen = json::sample::Screen::viewer;
    // The parse result is dereferenced unchecked, here and in the loop below, so these literals
    // must stay valid JSON.
    d.scanReview = *json::parse(
        R"({"state":"paused","notes":["lung window, 1.25 mm","mediastinum"],"batch":17})");
    for (int i = 0; i < 12000; ++i) {
      const std::string uid = "1.2.840.113619.2.55.3.604688119." + std::to_string(i);
      View v{
          {"1.2.840.113619.2.55.3.604688119", uid, uid + ".1", static_cast<std::uint32_t>(i % 7)},
          Display{1500.0 + i, -600.5, 1.25, {i * 0.5, -3.75}, 90, i % 2 == 0, false, true}};
      // The reset comes before both copies, so an entry has the same shape wherever it appears:
      // number 30 lacks a display in items and in views, number 10 has one in both.
      if (i % 3 == 0) v.display.reset();
      d.items.push_back(v);
      if (i % 10 == 0) d.views["series-" + std::to_string(i)] = v;
      if (i % 4 == 0) {
        d.extras.push_back(
            *json::parse(R"({"id":"orvex-)" + std::to_string(i) +
                         R"(","seconds":12.5,"labels":["liver","spleen"],"ok":true})"));
      }
    }
    return d;
  }();
  return doc;
}

// Serialised once and kept, so that the read benchmarks share one input. Its size is also the byte
// count behind the throughput of each benchmark on this document.
const std::string& text() {
  static const std::string t = json::to_json(document());
  return t;
}

void ReadRecordsFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = json::from_json<Doc>(text());
    // Marks the result as used, so that the compiler cannot drop the work being timed.
    benchmark::DoNotOptimize(doc);
  }
  // The total over all iterations, from which the library derives bytes per second: 10 iterations
  // over 4,000,000 bytes report 40,000,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

// Parses into a generic value with no record type, which makes it the direct counterpart of the
// nlohmann parses below.
void ParseValue(benchmark::State& state) {
  for (auto _ : state) {
    auto value = json::parse(text());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

// nlohmann::json keeps object members sorted by key, so the time includes that ordering.
void NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

// ordered_json keeps members in the order of the text and finds a key by scanning, so large
// objects weigh more here than in NlohmannParse.
void NlohmannParseOrdered(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::ordered_json::parse(text());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void WriteRecords(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = json::to_json(document());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

// The value is parsed before the loop, so only the writing is timed.
void WriteValue(benchmark::State& state) {
  const json::Value value = *json::parse(text());
  for (auto _ : state) {
    std::string out = json::to_json(value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

// Throughput is counted in bytes of text(), not of the dumped string, so that the writers are
// compared on the same amount of input.
void NlohmannDump(benchmark::State& state) {
  const auto value = nlohmann::json::parse(text());
  for (auto _ : state) {
    std::string out = value.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

BENCHMARK(ReadRecordsFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseValue)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParseOrdered)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteValue)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannDump)->Unit(benchmark::kMillisecond);

// Made once and shared by WriteWorkspace and workspace_text(), so the text read back describes the
// same workspace that is written.
const workspace::Workspace& large_workspace() {
  static const workspace::Workspace w = workspace::sample::large_workspace(5000);
  return w;
}

const std::string& workspace_text() {
  static const std::string t = json::to_json(large_workspace());
  return t;
}

void ReadWorkspace(benchmark::State& state) {
  for (auto _ : state) {
    auto w = json::from_json<workspace::Workspace>(workspace_text());
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * workspace_text().size()));
}

void NlohmannParseWorkspace(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::ordered_json::parse(workspace_text());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * workspace_text().size()));
}

void WriteWorkspace(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = json::to_json(large_workspace());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * workspace_text().size()));
}

// Uses ordered_json, so the dump keeps the member order of workspace_text(); the parse stays
// outside the timed loop.
void NlohmannDumpWorkspace(benchmark::State& state) {
  const auto value = nlohmann::ordered_json::parse(workspace_text());
  for (auto _ : state) {
    std::string out = value.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * workspace_text().size()));
}

BENCHMARK(ReadWorkspace)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParseWorkspace)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteWorkspace)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannDumpWorkspace)->Unit(benchmark::kMillisecond);

}  // namespace
