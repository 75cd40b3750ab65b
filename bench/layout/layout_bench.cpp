// Layout alone of a large flex tree (target: 5,000 nodes in at most 2 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "layout/layout.h"

namespace {

using namespace layout;

// A workbench-like tree: columns of rows of leaf boxes, some with a text-like measure.
NodeId build(Tree& t, int target_nodes) {
  Style root;
  root.display = Display::Flex;
  root.direction = FlexDirection::Column;
  NodeId r = t.add(root);
  int made = 1;
  while (made < target_nodes) {
    Style row;
    row.display = Display::Flex;
    row.gap_column = px(4);
    row.padding = Edges<Dimension>::all(px(2));
    row.align_items = AlignItems::Center;
    NodeId rw = t.add(row);
    t.append_child(r, rw);
    ++made;
    for (int i = 0; i < 9 && made < target_nodes; ++i, ++made) {
      Style leaf;
      if (i % 3 == 0) {
        leaf.grow = 1;
        leaf.basis = px(0);
        leaf.min_width = px(0);
      }
      NodeId l = t.add(leaf);
      if (i % 3 == 1) {
        t.set_measure(l, [](const MeasureInput& in) {
          float w = in.known_width.value_or(in.available_width.kind == AvailableSpace::MinContent ? 30 : 120);
          return Measured{w, 18, 14};
        });
      } else if (i % 3 == 2) {
        t.style(l).width = px(16);
        t.style(l).height = px(16);
      }
      t.append_child(rw, l);
    }
  }
  return r;
}

void BM_Layout5000(benchmark::State& state) {
  const bool quick = std::getenv("BRACKWIN_BENCH_QUICK") != nullptr;
  const int nodes = quick ? 500 : 5000;
  Tree t;
  NodeId root = build(t, nodes);
  for (auto _ : state) {
    t.compute(root, 1440, 900);
    benchmark::DoNotOptimize(t.layout(root));
  }
  state.counters["nodes"] = static_cast<double>(t.size());
}
BENCHMARK(BM_Layout5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
