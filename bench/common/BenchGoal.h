#pragma once
// One line per goal, for bench/run to collect (it keeps the lines that begin
// with "GOAL "):
//   GOAL <goal>: <figure> (min <a>, max <b>, <n> runs), anchor <anchor> (<what>), ratio <r>, met|not met
// The figure is the median over the runs, the anchor the median of the
// anchors measured in the same runs (or the goal's own bound), the ratio the
// median of the runs' figure/anchor; met or not is decided on that ratio.
#include "BenchStats.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vesper::bench {

// How the ratio (figure / anchor) must stand to the bound.
enum class Want { AtLeast, AtMost, Below };

struct Goal {
    std::string text; // what is wanted, e.g. "server ingest at 192 KiB messages, rows/s >= 600000"
    std::string anchorText; // what the anchor is, e.g. "goal" or "ofstream, same run"
    Want want = Want::AtLeast;
    double bound = 1.0;
    int precision = 0; // decimals of figure and anchor
};

// figures and anchors hold one entry per run.
inline void printGoal(
    const Goal& goal, const std::vector<double>& figures, const std::vector<double>& anchors)
{
    if (figures.empty() || figures.size() != anchors.size())
        return;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < figures.size(); ++i)
        ratios.push_back(anchors[i] != 0 ? figures[i] / anchors[i] : 0);
    const double ratio = median(ratios);
    const bool met = goal.want == Want::AtLeast ? ratio >= goal.bound
        : goal.want == Want::AtMost             ? ratio <= goal.bound
                                                : ratio < goal.bound;
    const int p = goal.precision;
    std::printf("GOAL %s: %.*f (min %.*f, max %.*f, %zu runs), anchor %.*f (%s), ratio %.3f, %s\n",
        goal.text.c_str(), p, median(figures), p, *std::min_element(figures.begin(), figures.end()), p,
        *std::max_element(figures.begin(), figures.end()), figures.size(), p, median(anchors),
        goal.anchorText.c_str(), ratio, met ? "met" : "not met");
    std::fflush(stdout);
}

} // namespace vesper::bench
