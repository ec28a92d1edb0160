// The search catalog on 20,000 records shaped like a large catalogue's search texts (schema,
// table, column, type). Rebuilding the index is timed on its own; a 4-letter query through the
// index is timed against a linear scan of the same normalised texts doing the same work (every
// word a substring, the same ranking, the first page). Target: the index at least 10 times faster
// than the scan (median over a set of queries, reported as ratio_scan_to_index).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vesk_actions/resource.h"
#include "vesk_ui/search/search_catalog.h"
#include "vesk_ui/search/search_text.h"

namespace {

constexpr std::size_t kRecords = 20000;

// A catalogue of 20,000 records needs thousands of distinct names. Words are made of syllables
// (two to four of 48), as names in a real schema are made of many words; table names join one to
// three of them, columns mix common names ("id", "created_at" …) with words of their own.
const char* const kSyllables[] = {"ac", "al", "an", "ar", "ba", "be", "ca", "co", "de", "di", "du", "el",
                                  "en", "er", "es", "fa", "fi", "ga", "ge", "in", "is", "ka", "la", "le",
                                  "li", "lo", "ma", "me", "mi", "mo", "na", "ne", "no", "or", "pa", "pe",
                                  "po", "ra", "re", "ri", "ro", "sa", "se", "ta", "te", "ti", "to", "ve"};
const char* const kCommonColumns[] = {"id", "name", "created_at", "updated_at", "status", "type", "code", "notes",
                                      "owner_id", "deleted"};
const char* const kTypes[] = {"integer", "text", "numeric", "timestamp", "boolean", "uuid", "date", "jsonb"};
const char* const kSchemas[] = {"public", "sales", "hr", "finance", "music", "ops", "audit", "staging"};

std::vector<std::string> make_words(std::mt19937& rng, std::size_t count) {
  std::vector<std::string> words;
  std::set<std::string> seen;
  while (words.size() < count) {
    std::string w;
    for (std::size_t n = 2 + rng() % 3; n > 0; --n) w += kSyllables[rng() % std::size(kSyllables)];
    if (seen.insert(w).second) words.push_back(w);
  }
  return words;
}

struct Dataset {
  std::vector<vesk_ui::SearchRecord> records;
  std::vector<std::string> queries;  // four letters out of known names, as a person types them
};

Dataset make_dataset(std::size_t vocabulary) {
  std::mt19937 rng(42);
  auto words = make_words(rng, vocabulary);
  auto word = [&] { return words[rng() % words.size()]; };
  Dataset d;
  auto& records = d.records;
  records.reserve(kRecords);
  for (std::size_t t = 0; records.size() < kRecords; ++t) {
    std::string schema = kSchemas[rng() % std::size(kSchemas)];
    std::string table = word();
    for (std::size_t n = rng() % 3; n > 0; --n) table += "_" + word();
    std::string table_address = fmt::format("relation/c/{}/{}", schema, table);
    vesk_ui::SearchRecord tr;
    tr.resource_address = table_address;
    tr.search_text = fmt::format("{} {} Table", schema, table);
    tr.result = {"Bench", table, schema + "." + table, vesk_actions::ActionAddress{table_address, "browse"}.encode()};
    records.push_back(std::move(tr));
    for (int c = 0; c < 9 && records.size() < kRecords; ++c) {
      std::string column = rng() % 5 < 2 ? std::string(kCommonColumns[rng() % std::size(kCommonColumns)])
                                         : word() + (rng() % 2 ? "_id" : "");
      std::string type = kTypes[rng() % std::size(kTypes)];
      std::string address = fmt::format("column/c/{}/{}/{}/{}", schema, table, column, c);
      vesk_ui::SearchRecord cr;
      cr.resource_address = address;
      cr.search_text = fmt::format("{} {} {} {}", schema, table, column, type);
      cr.result = {"Bench", column, fmt::format("{}.{} · {}", schema, table, type),
                   vesk_actions::ActionAddress{address, "browse"}.encode()};
      records.push_back(std::move(cr));
    }
  }
  for (int i = 0; i < 16; ++i) {
    std::string w = word();
    d.queries.push_back(w.substr(rng() % (w.size() - 3), 4));
  }
  return d;
}

// Whether a word of `text` starts with `q`.
bool word_starts_with(std::string_view text, std::string_view q) {
  for (auto pos = text.find(q); pos != std::string_view::npos; pos = text.find(q, pos + 1))
    if (pos == 0 || text[pos - 1] == ' ') return true;
  return false;
}

// The baseline: what answering a query costs without an index, over texts already normalised.
struct ScanRow {
  std::string text;
  std::string title;
};

std::vector<vesk_ui::SearchResult> scan(const std::vector<ScanRow>& rows, const std::vector<vesk_ui::SearchRecord>& records,
                                        std::string_view query, std::size_t limit) {
  std::string q = vesk_ui::normalize_search_text(query);
  auto words = vesk_ui::index_tokens(q);
  struct Hit {
    int rank;
    std::size_t title_length;
    std::size_t row;
  };
  std::vector<Hit> hits;
  std::size_t title_hits = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    bool all = true;
    for (const auto& w : words)
      if (row.text.find(w) == std::string::npos) {
        all = false;
        break;
      }
    if (!all) continue;
    int rank = 3;
    if (row.title.starts_with(q)) rank = row.title.size() == q.size() ? 0 : 1;
    else if (word_starts_with(row.title, q)) rank = 2;
    title_hits += rank < 3;
    hits.push_back({rank, row.title.size(), i});
  }
  // The same shortcut as the index: texts are looked at only when titles do not fill the page.
  if (title_hits < std::min(limit, hits.size()))
    for (auto& hit : hits)
      if (hit.rank == 3 && !word_starts_with(rows[hit.row].text, q)) hit.rank = 4;
  std::size_t n = std::min(limit, hits.size());
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(n), hits.end(), [](const Hit& a, const Hit& b) {
    return std::tie(a.rank, a.title_length, a.row) < std::tie(b.rank, b.title_length, b.row);
  });
  std::vector<vesk_ui::SearchResult> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(records[hits[i].row].result);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_IndexRebuild20k(benchmark::State& state) {
  auto records = make_dataset(2000).records;
  auto catalog = *vesk_ui::SearchCatalog::create("Bench");
  for (auto _ : state) {
    auto ok = catalog->replace(records);
    if (!ok) state.SkipWithError(ok.error().c_str());
  }
  auto stats = catalog->stats();
  state.counters["records"] = static_cast<double>(stats.records);
  state.counters["words"] = static_cast<double>(stats.tokens);
}

// One iteration runs every query once through the index and once through the scan; the
// counters are the medians over all iterations and queries. The argument is the number of
// distinct words names are made of: 2000 is a large real schema; 60 makes nearly every query
// match thousands of records, the index's worst case.
void BM_FourLetterQuery20k(benchmark::State& state) {
  auto data = make_dataset(static_cast<std::size_t>(state.range(0)));
  const auto& records = data.records;
  auto catalog = *vesk_ui::SearchCatalog::create("Bench");
  if (auto ok = catalog->replace(records); !ok) {
    state.SkipWithError(ok.error().c_str());
    return;
  }
  std::vector<ScanRow> rows;
  rows.reserve(records.size());
  for (const auto& r : records)
    rows.push_back({vesk_ui::normalize_search_text(r.search_text), vesk_ui::normalize_search_text(r.result.title)});

  // Both must give the same first page, or the comparison means nothing.
  for (const auto& q : data.queries) {
    auto page = catalog->query_page(q, std::nullopt, 50);
    if (!page || page->results != scan(rows, records, q, 50)) {
      state.SkipWithError(fmt::format("index and scan disagree on {}", q).c_str());
      return;
    }
  }

  // Thread CPU time: the machine is shared, and a wall clock would count time spent preempted.
  auto now = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  std::vector<double> index_us, scan_us;
  // Each way answers the whole set of queries in turn, so that neither pays for the other
  // having pushed its data out of the caches.
  for (auto _ : state) {
    for (const auto& q : data.queries) {
      auto t0 = now();
      auto page = catalog->query_page(q, std::nullopt, 50);
      auto t1 = now();
      benchmark::DoNotOptimize(page);
      index_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    for (const auto& q : data.queries) {
      auto t0 = now();
      auto baseline = scan(rows, records, q, 50);
      auto t1 = now();
      benchmark::DoNotOptimize(baseline);
      scan_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  double index_median = median(index_us), scan_median = median(scan_us);
  double ratio = index_median > 0 ? scan_median / index_median : 0;
  state.counters["index_median_us"] = index_median;
  state.counters["scan_median_us"] = scan_median;
  state.counters["ratio_scan_to_index"] = ratio;
  std::printf("4-letter query, %zu records, %lld words: index median %.1f us, scan median %.1f us, ratio %.1f "
              "(target >= 10)\n",
              records.size(), static_cast<long long>(state.range(0)), index_median, scan_median, ratio);
}

BENCHMARK(BM_IndexRebuild20k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourLetterQuery20k)->Arg(2000)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
