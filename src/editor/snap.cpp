#include "editor/snap.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "common/display.h"

namespace vellora {

SnapReach snap_reach(double preview_scale_x, double preview_scale_y, bool free_move, double screen_pixels) {
    return {preview_scale_x > 0 ? screen_pixels / preview_scale_x : 0.0,
            preview_scale_y > 0 ? screen_pixels / preview_scale_y : 0.0, !free_move};
}

SnapTargets::SnapTargets(const std::vector<BBox>& others) {
    vertical_.reserve(3 * others.size() + 3);
    horizontal_.reserve(3 * others.size() + 3);
    // The display first: where an object's line and the display's coincide, the display's
    // guide is the one drawn across the whole height.
    const long long w2 = 2LL * DISPLAY_W, h2 = 2LL * DISPLAY_H;
    for (long long at2 : {0LL, w2 / 2, w2}) vertical_.push_back({at2, 0, h2});
    for (long long at2 : {0LL, h2 / 2, h2}) horizontal_.push_back({at2, 0, w2});
    for (const BBox& b : others) {
        const long long x1 = 2LL * b.x1, x2 = 2LL * b.x2, y1 = 2LL * b.y1, y2 = 2LL * b.y2;
        for (long long at2 : {x1, (x1 + x2) / 2, x2}) vertical_.push_back({at2, y1, y2});
        for (long long at2 : {y1, (y1 + y2) / 2, y2}) horizontal_.push_back({at2, x1, x2});
    }
}

namespace {

// The shortest pull (in half pixels) that puts one of the features onto a line within reach;
// an odd pull (a centre between two pixels) is taken only where no even one is as short.
template <typename Lines>
std::optional<long long> nearest_pull(const Lines& lines, const long long* features, int n, double reach) {
    const long long reach2 = static_cast<long long>(reach * 2.0);
    std::optional<long long> best;
    for (const auto& line : lines) {
        for (int i = 0; i < n; ++i) {
            const long long d = line.at2 - features[i];
            const long long ad = std::llabs(d);
            if (ad > reach2) continue;
            if (!best || ad < std::llabs(*best) || (ad == std::llabs(*best) && (*best % 2 != 0) && d % 2 == 0))
                best = d;
        }
    }
    return best;
}

// Guides of the lines the features lie on (within half a pixel: a centre between two pixels),
// one per line, spanning the moved extent and everything that line belongs to.
template <typename Lines>
void add_guides(const Lines& lines, const long long* features, int n, long long span1, long long span2, bool vertical,
                std::vector<SnapGuide>& out) {
    const std::size_t first = out.size();
    for (const auto& line : lines) {
        bool on = false;
        for (int i = 0; i < n && !on; ++i) on = std::llabs(line.at2 - features[i]) <= 1;
        if (!on) continue;
        const double at = static_cast<double>(line.at2) / 2.0;
        const double from = static_cast<double>(std::min(span1, line.from2)) / 2.0;
        const double to = static_cast<double>(std::max(span2, line.to2)) / 2.0;
        auto same = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                                 [&](const SnapGuide& g) { return g.at == at; });
        if (same == out.end()) {
            out.push_back({vertical, at, from, to});
        } else {
            same->from = std::min(same->from, from);
            same->to = std::max(same->to, to);
        }
    }
}

}  // namespace

SnapResult SnapTargets::snap(const long long (&xs)[3], int nx, const long long (&ys)[3], int ny, long long span_x1,
                             long long span_x2, long long span_y1, long long span_y2, SnapReach reach) const {
    SnapResult result;
    if (!reach.on) return result;
    // A pull of an odd number of half pixels cannot be made in whole pixels: it is made short by
    // half a pixel, which leaves the centre half a pixel off the line, as close as it gets.
    if (const auto pull = nearest_pull(vertical_, xs, nx, reach.x)) result.dx = static_cast<int>(*pull / 2);
    if (const auto pull = nearest_pull(horizontal_, ys, ny, reach.y)) result.dy = static_cast<int>(*pull / 2);
    long long moved_x[3], moved_y[3];
    for (int i = 0; i < nx; ++i) moved_x[i] = xs[i] + 2LL * result.dx;
    for (int i = 0; i < ny; ++i) moved_y[i] = ys[i] + 2LL * result.dy;
    add_guides(vertical_, moved_x, nx, span_y1 + 2LL * result.dy, span_y2 + 2LL * result.dy, true, result.guides);
    add_guides(horizontal_, moved_y, ny, span_x1 + 2LL * result.dx, span_x2 + 2LL * result.dx, false, result.guides);
    return result;
}

SnapResult SnapTargets::snap_box(const BBox& moved, SnapReach reach) const {
    const long long x1 = 2LL * moved.x1, x2 = 2LL * moved.x2, y1 = 2LL * moved.y1, y2 = 2LL * moved.y2;
    const long long xs[3] = {x1, (x1 + x2) / 2, x2};
    const long long ys[3] = {y1, (y1 + y2) / 2, y2};
    return snap(xs, 3, ys, 3, x1, x2, y1, y2, reach);
}

SnapResult SnapTargets::snap_point(int x, int y, SnapReach reach) const {
    const long long xs[3] = {2LL * x, 0, 0};
    const long long ys[3] = {2LL * y, 0, 0};
    return snap(xs, 1, ys, 1, xs[0], xs[0], ys[0], ys[0], reach);
}

}  // namespace vellora
