// Layout alone of large flex trees (target: 5,000 nodes in at most 2 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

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

// Text-like leaf: words of 30 px, 120 px on one line, 18 px lines.
Measured text_like(const MeasureInput& in) {
  float w = in.known_width ? *in.known_width
            : in.available_width.kind == AvailableSpace::MinContent ? 30.0f
            : in.available_width.is_definite() ? std::clamp(in.available_width.value, 30.0f, 120.0f)
                                                : 120.0f;
  float lines = std::ceil(120.0f / std::max(w, 30.0f));
  return Measured{w, 18 * lines, 14};
}

// Rows and columns nested four deep, every other container wrapping, their items a mix
// of flex:1 with padding and borders, fixed widths and content-sized boxes, the leaves
// text-like. The shape of the window's panes and the dashboard's cards, at scale.
struct Nested {
  Tree& t;
  int budget;
  int containers = 0;

  NodeId container(int depth) {
    Style s;
    s.display = Display::Flex;
    s.direction = depth % 2 ? FlexDirection::Row : FlexDirection::Column;
    if (containers++ % 2) s.wrap = FlexWrap::Wrap;
    s.gap_column = s.gap_row = px(6);
    s.padding = Edges<Dimension>::all(px(4));
    NodeId c = t.add(s);
    --budget;
    for (int i = 0; i < 6 && budget > 0; ++i) {
      NodeId k = depth < 4 ? container(depth + 1) : leaf();
      Style& ks = t.style(k);
      switch (i % 3) {
        case 0:
          ks.grow = 1;
          ks.basis = px(0);
          ks.border.left = 1;
          break;
        case 1:
          if (depth % 2) ks.width = px(160);
          break;
        default:
          break;
      }
      t.append_child(c, k);
    }
    return c;
  }

  NodeId leaf() {
    Style s;
    s.padding = Edges<Dimension>::all(px(2));
    NodeId l = t.add(s);
    --budget;
    t.set_measure(l, text_like);
    return l;
  }
};

// Laid out twice: `cold` on a tree built for the pass, then again with every measure
// answering as before. Reports the measure calls and the containers' min-content
// computations per pass.
void BM_NestedWrapping(benchmark::State& state) {
  const bool quick = std::getenv("BRACKWIN_BENCH_QUICK") != nullptr;
  const int nodes = quick ? 500 : 5000;
  const bool cold = state.range(0) == 0;
  auto tree = std::make_unique<Tree>();
  int containers = 0;
  auto make = [&] {
    tree = std::make_unique<Tree>();
    Nested n{*tree, nodes};
    NodeId r = n.container(0);
    containers = n.containers;
    return r;
  };
  NodeId root = make();
  tree->compute(root, 1440, 900, false);
  uint64_t measures = 0, min_contents = 0, passes = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      root = make();
      state.ResumeTiming();
    }
    const uint64_t m0 = tree->measure_calls(), c0 = tree->min_content_computations();
    tree->compute(root, 1440, 900, false);
    benchmark::DoNotOptimize(tree->layout(root));
    measures += tree->measure_calls() - m0;
    min_contents += tree->min_content_computations() - c0;
    ++passes;
  }
  state.counters["nodes"] = static_cast<double>(tree->size());
  state.counters["containers"] = containers;
  state.counters["measures/pass"] = static_cast<double>(measures) / static_cast<double>(passes);
  state.counters["min-content/pass"] = static_cast<double>(min_contents) / static_cast<double>(passes);
}
BENCHMARK(BM_NestedWrapping)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
