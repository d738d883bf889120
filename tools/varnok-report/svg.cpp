// SPDX-License-Identifier: MIT
#include "svg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "format.h"
#include "report.h"
#include "text.h"
#include "time_ticks.h"

namespace varnok::report {

namespace {

// Draws a span's kept steps and statistics as SVG charts, each returned as one string. A chart
// function first gathers its series and the highest value, then fixes the scale in a Frame, and
// joins the opening, axes, shapes and legend in painting order before closing the element. The
// charts over time rely on every series having one value per kept step, at the same index. The bar
// chart of top consumers uses the span's statistics instead and has no axes. Names from the
// recording pass through markup_text() before they enter the markup.
inline constexpr double WIDTH = 760;
inline constexpr double HEIGHT = 260;
inline constexpr double LEFT = 50;
inline constexpr double RIGHT = 150; // the legend
// With the margins taken off, the plot runs from x 50 to 610 and from y 24 to 230, which is 560 by
// 206 units.
inline constexpr double TOP = 24;
inline constexpr double BOTTOM = 30;
inline constexpr int TICKS = 5;
inline constexpr double BAR_HEIGHT = 16;
inline constexpr double BAR_GAP = 4;
inline constexpr std::array<const char *, 9> COLOURS = {"#4e79a7", "#f28e2b", "#59a14f",
                                                        "#e15759", "#76b7b2", "#edc948",
                                                        "#b07aa1", "#ff9da7", "#9c755f"};
inline constexpr const char OTHERS_COLOUR[] = "#bab0ac";

// One decimal is a tenth of a unit for coordinates. It is also enough for the axis labels: the top
// of a frame is at least 1, so ticks are no closer than 0.2. A text too long for the buffer is cut
// off, not written past its end.
std::string number(double value) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// A series over the kept steps: its value in each, nothing where missing.
struct Series {
    std::string name;
    std::string colour;
    // Runs parallel to span.kept. stacked() and lines() index it by kept step without a check, so
    // it must be filled or resized to that length before drawing.
    std::vector<std::optional<double>> values;
};

struct Frame {
    long from = 0;
    long to = 1;
    double top = 1; // the value at the top of the plot
    // Maps from to the left edge and to to the right one. The lower limit of 1 second keeps a span
    // with a single snapshot from dividing by zero.
    [[nodiscard]] double x(long stamp) const {
        return LEFT + (WIDTH - LEFT - RIGHT) * static_cast<double>(stamp - from) /
                          static_cast<double>(std::max(to - from, 1L));
    }
    // SVG's y grows downward, hence the 1 - value / top. With top at 4, a value of 0 lies at 230,
    // 1 at 178.5 and 4 at 24. top must not be zero, which frame_of() sees to.
    [[nodiscard]] double y(double value) const {
        return TOP + (HEIGHT - TOP - BOTTOM) * (1 - value / top);
    }
};

// Leaves the svg element open; each chart appends its content and the closing tag. The title goes
// in twice, as the document's title and as the visible heading. Only the bar chart passes a
// height, as it grows with its rows.
std::string open_svg(const std::string &title, double height = HEIGHT) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(WIDTH) + "\" height=\"" +
           number(height) + "\" viewBox=\"0 0 " + number(WIDTH) + " " + number(height) +
           "\" font-family=\"sans-serif\" font-size=\"11\" role=\"img\">" + "<title>" +
           markup_text(title) + "</title><text x=\"" + number(LEFT) +
           "\" y=\"14\" font-weight=\"bold\">" + markup_text(title) + "</text>";
}

// A step between ticks of 1, 2 or 5 times a power of ten, so that at most
// TICKS steps reach top.
double tick_step(double top) {
    // top must be above zero for the logarithm. For 12 the rough step is 2.4 and the power 1; 1
    // and 2 are too small, so the step is 5 with ticks at 0, 5 and 10.
    const double rough = top / TICKS;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough) {
            return factor * power;
        }
    }
    // Reached when the rough step is above 5 times the power: a top of 40 gives 8, so the step is
    // 10.
    return 10 * power;
}

std::string axes(const Frame &frame, const char *unit) {
    std::string svg = "<g class=\"axes\" stroke=\"#999\">";
    const double step = tick_step(frame.top);
    // The tiny factor makes up for rounding in the division: a quotient that comes out just under
    // 3 still counts as 3, and the topmost tick is not lost.
    const int ticks = static_cast<int>(std::floor(frame.top / step * (1 + 1e-9)));
    for (int tick = 0; tick <= ticks; ++tick) {
        const double value = tick * step;
        const double y = frame.y(value);
        svg += "<line x1=\"" + number(LEFT) + "\" x2=\"" + number(WIDTH - RIGHT) + "\" y1=\"" +
               number(y) + "\" y2=\"" + number(y) + "\" stroke-opacity=\"0.3\"/>";
        // The baseline is 4 below the grid line so that the number sits level with it. The stroke
        // is switched off because the group's grey stroke would otherwise outline the letters.
        svg += "<text x=\"" + number(LEFT - 4) + "\" y=\"" + number(y + 4) +
               "\" text-anchor=\"end\" stroke=\"none\">" + number(value) + "</text>";
    }
    for (const TimeTick &tick : time_ticks(frame.from, frame.to, TICKS)) {
        svg += "<text x=\"" + number(frame.x(tick.at)) + "\" y=\"" + number(HEIGHT - 12) +
               "\" text-anchor=\"middle\" stroke=\"none\">" + tick.label + "</text>";
    }
    svg += "<text x=\"4\" y=\"" + number(TOP - 6) + "\" stroke=\"none\">" + unit + "</text></g>";
    return svg;
}

// Lists the series downward in the order given, 14 units apart, in the right margin. data-series
// holds the same name as on the drawn group, so that a key can be matched to its shape.
std::string legend(const std::vector<Series> &series) {
    std::string svg;
    double y = TOP;
    for (const Series &one : series) {
        svg += "<g class=\"key\" data-series=\"" + markup_text(one.name) + "\"><rect x=\"" +
               number(WIDTH - RIGHT + 10) + "\" y=\"" + number(y) +
               "\" width=\"10\" height=\"10\" fill=\"" + one.colour + "\"/><text x=\"" +
               number(WIDTH - RIGHT + 24) + "\" y=\"" + number(y + 9) + "\">" +
               markup_text(one.name) + "</text></g>";
        y += 14;
    }
    return svg;
}

// The span's time, which its steps may reach out of.
Frame frame_of(const Span &span, double top) {
    Frame frame;
    frame.from = span.first;
    frame.to = span.last;
    // An idle pool still gets a scale of one CPU, which also keeps Frame::y() and tick_step() away
    // from zero.
    frame.top = std::max(top, 1.0);
    return frame;
}

// Runs of kept steps without a hole between them.
std::vector<std::pair<size_t, size_t>> runs(const Span &span) {
    // Pairs of first and last index, both inclusive. With no kept steps there are no runs, and
    // nothing is drawn.
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t i = 0; i < span.kept.size(); ++i) {
        // The test for empty comes first because kept[i - 1] does not exist for the first step. A
        // step ending at 300 followed by one starting at 300 continues the run; one starting at
        // 360 opens a new run.
        if (found.empty() || span.kept[i - 1].last != span.kept[i].first) {
            found.emplace_back(i, i);
        }
        found.back().second = i;
    }
    return found;
}

// The points of one run at the middle of the time each step's intervals
// cover; a run of one step spans that time, which one point would not show.
std::string points(const Span &span, const Frame &frame, std::pair<size_t, size_t> run,
                   const std::vector<double> &values, bool backwards) {
    std::string text;
    const auto point = [&](double x, size_t i) {
        text += number(x) + "," + number(frame.y(values[i])) + " ";
    };
    // k counts up in both directions, since an unsigned index counting down to 0 would wrap
    // around.
    for (size_t k = 0; k <= run.second - run.first; ++k) {
        const size_t i = backwards ? run.second - k : run.first + k;
        const double from = frame.x(span.kept[i].first);
        const double to = frame.x(span.kept[i].last);
        if (run.first == run.second) {
            // Going backwards the two ends swap too, so that the outline of a one-step area goes
            // round its rectangle instead of crossing itself.
            point(backwards ? to : from, i);
            point(backwards ? from : to, i);
        } else {
            point((from + to) / 2, i);
        }
    }
    return text;
}

// Each series is laid on the sum of those before it, so the first is at the bottom. With 1.0 and
// then 0.5 CPUs in a step, the first area reaches from 0 to 1.0 and the second from 1.0 to 1.5. A
// missing value has no thickness.
std::string stacked(const Span &span, const Frame &frame, const std::vector<Series> &series) {
    std::string svg;
    std::vector<double> below(span.kept.size(), 0.0);
    for (const Series &one : series) {
        std::vector<double> above = below;
        for (size_t i = 0; i < above.size(); ++i) {
            above[i] += one.values[i].value_or(0);
        }
        svg += "<g class=\"series\" data-series=\"" + markup_text(one.name) + "\">";
        for (const auto &run : runs(span)) {
            // The outline follows the upper edge from left to right and comes back along the lower
            // edge, one polygon per run, so no area spans a hole.
            svg += "<polygon fill=\"" + one.colour + "\" fill-opacity=\"0.85\" points=\"" +
                   points(span, frame, run, above, false) + points(span, frame, run, below, true) +
                   "\"/>";
        }
        svg += "</g>";
        below = above;
    }
    return svg;
}

std::string lines(const Span &span, const Frame &frame, const std::vector<Series> &series,
                  const char *dash) {
    std::string svg;
    for (const Series &one : series) {
        std::vector<double> values(span.kept.size(), 0.0);
        for (size_t i = 0; i < values.size(); ++i) {
            // A missing value is drawn at zero, so the line goes on through that step; only a hole
            // between kept steps breaks it.
            values[i] = one.values[i].value_or(0);
        }
        svg += "<g class=\"series\" data-series=\"" + markup_text(one.name) + "\">";
        for (const auto &run : runs(span)) {
            svg += "<polyline fill=\"none\" stroke=\"" + one.colour +
                   "\" stroke-width=\"1.5\" stroke-dasharray=\"" + dash + "\" points=\"" +
                   points(span, frame, run, values, false) + "\"/>";
        }
        svg += "</g>";
    }
    return svg;
}

Series capacity_series(const Span &span, const std::string &type) {
    Series series{"capacity", "#333", {}};
    for (const Figures &figures : span.kept) {
        const auto found = figures.capacity.find(type);
        // A step without the type still gets an entry, to keep the index in line with the kept
        // steps.
        series.values.push_back(
            found == figures.capacity.end() ? std::nullopt : std::optional<double>(found->second));
    }
    return series;
}

} // namespace

// Makes bytes fit for both text and quoted attributes, which is why the quotes are replaced as
// well. Invalid UTF-8 is escaped first, then each character is replaced once, so the ampersands
// added here are not escaped again.
std::string markup_text(const std::string &bytes) {
    std::string text;
    for (const char c : tool::escape_invalid_utf8(bytes)) {
        switch (c) {
        case '&':
            text += "&amp;";
            break;
        case '<':
            text += "&lt;";
            break;
        case '>':
            text += "&gt;";
            break;
        case '"':
            text += "&quot;";
            break;
        case '\'':
            text += "&#39;";
            break;
        default:
            // XML forbids most control characters, so they become spaces. The cast matters where
            // char is signed: the bytes of a multibyte character would be negative, compare as
            // below 0x20 and be lost.
            text += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return text;
}

// Stacks the largest consumers of one CPU type, sums up the remaining systems as others, and draws
// the pool's capacity as a dashed line over them.
std::string pool_usage_chart(const Span &span, const std::string &type) {
    std::vector<Series> series;
    const std::vector<Consumer> top = top_consumers(span, type, STACKED_CONSUMERS, false);
    series.reserve(top.size() + 1);
    for (const Consumer &consumer : top) {
        series.push_back({consumer.name, COLOURS[series.size() % COLOURS.size()], {}});
    }
    Series others{"others", OTHERS_COLOUR, {}};
    // Starting from the capacity keeps its line inside the plot even when little is used; a stack
    // that rises above it lifts the scale further down.
    double highest = span.pools.count(type) != 0 ? span.pools.at(type).capacity : 1;
    for (size_t index = 0; index < span.kept.size(); ++index) {
        const Figures &figures = span.kept[index];
        double rest = 0;
        bool any_rest = false;
        double sum = 0;
        for (const auto &entry : figures.systems) {
            const std::string &name = entry.first;
            const auto busy = entry.second.busy_by_type.find(type);
            if (busy == entry.second.busy_by_type.end()) {
                continue;
            }
            sum += busy->second;
            const auto shown = std::find_if(series.begin(), series.end(),
                                            [&](const Series &one) { return one.name == name; });
            if (shown != series.end()) {
                // Steps before a system's first appearance are filled with nothing here. Later
                // calls leave the size as it is, and the loop after this one covers consumers that
                // never turned up.
                shown->values.resize(span.kept.size());
                shown->values[index] = busy->second;
            } else {
                rest += busy->second;
                any_rest = true;
            }
        }
        highest = std::max(highest, sum);
        // One entry for every step, empty where all the busy systems are shown by name.
        others.values.push_back(any_rest ? std::optional<double>(rest) : std::nullopt);
    }
    for (Series &one : series) {
        one.values.resize(span.kept.size());
    }
    if (std::any_of(others.values.begin(), others.values.end(),
                    [](const std::optional<double> &v) { return v.has_value(); })) {
        // Added last, so it lies on top of the stack, and only when some step has a value for it.
        series.push_back(others);
    }
    // Five percent of room above the highest value: a capacity of 10 gives a top of 10.5, so its
    // line does not run along the edge.
    const Frame frame = frame_of(span, highest * 1.05);
    const std::vector<Series> capacity = {capacity_series(span, type)};
    // Keyed as drawn, top down: the line, then the stack from its top.
    std::vector<Series> keyed = capacity;
    keyed.insert(keyed.end(), series.rbegin(), series.rend());
    // SVG paints later elements over earlier ones, so the capacity line comes after the stack to
    // stay visible.
    return open_svg(span.host + ": used " + type + " CPUs") + axes(frame, "CPUs") +
           stacked(span, frame, series) + lines(span, frame, capacity, "6 3") + legend(keyed) +
           "</svg>";
}

std::string pool_headroom_chart(const Span &span, const std::string &type) {
    Series headroom{"headroom", COLOURS[2], {}};
    double highest = 1;
    for (const Figures &figures : span.kept) {
        const auto used = figures.used.find(type);
        const auto capacity = figures.capacity.find(type);
        if (used == figures.used.end() || capacity == figures.capacity.end()) {
            // An empty entry rather than none, so that later values keep their step's index.
            headroom.values.emplace_back();
            continue;
        }
        // Usage above the capacity counts as no headroom, instead of falling below the axis.
        const double room = std::max(0.0, capacity->second - used->second);
        highest = std::max(highest, static_cast<double>(capacity->second));
        headroom.values.emplace_back(room);
    }
    const Frame frame = frame_of(span, highest);
    const std::vector<Series> series = {headroom};
    return open_svg(span.host + ": " + type + " headroom (capacity - used)") + axes(frame, "CPUs") +
           lines(span, frame, series, "none") + legend(series) + "</svg>";
}

std::string top_consumers_chart(const Span &span, const std::string &type, size_t count) {
    const std::vector<Consumer> top = top_consumers(span, type, count, false);
    double highest = 1;
    for (const Consumer &consumer : top) {
        // Both figures are needed for the scale: the average also counts time over gaps, which the
        // percentile leaves out, and rare high peaks can lift it above the 95th percentile too.
        highest = std::max({highest, consumer.busy->percentile(P95).value_or(0),
                            consumer.busy->average().value_or(0)});
    }
    // The height follows the number of rows: three consumers give 24 + 4 + 3 * 20 + 4 = 92.
    std::string svg = open_svg(
        span.host + ": top consumers of " + type + " (avg, p95)",
        TOP + BAR_GAP + static_cast<double>(top.size()) * (BAR_HEIGHT + BAR_GAP) + BAR_GAP);
    // highest is at least 1, so the division holds even with no consumers. If it is 4, a value of
    // 2 gets 280 of the 560 units.
    const double scale = (WIDTH - LEFT - RIGHT) / highest;
    double y = TOP + BAR_GAP;
    for (const Consumer &consumer : top) {
        const double average = consumer.busy->average().value_or(0);
        const double p95 = consumer.busy->percentile(P95).value_or(0);
        // The pale bar for p95 is drawn first and the average, 10 units high instead of 16, over
        // its middle, so both can be seen whichever is longer. The label follows the end of the
        // p95 bar; for a bar of full width that is in the right margin.
        svg += "<g class=\"series\" data-series=\"" + markup_text(consumer.name) + "\">" +
               "<rect x=\"" + number(LEFT) + "\" y=\"" + number(y) + "\" width=\"" +
               number(p95 * scale) + "\" height=\"" + number(BAR_HEIGHT) + "\" fill=\"" +
               COLOURS[1] + "\" fill-opacity=\"0.5\"/><rect x=\"" + number(LEFT) + "\" y=\"" +
               number(y + 3) + "\" width=\"" + number(average * scale) + "\" height=\"" +
               number(BAR_HEIGHT - 6) + "\" fill=\"" + COLOURS[0] + "\"/><text x=\"" +
               number(LEFT + p95 * scale + 4) + "\" y=\"" + number(y + 12) + "\">" +
               markup_text(consumer.name) + " " + cpus_text(average) + " / " + cpus_text(p95) +
               "</text></g>";
        y += BAR_HEIGHT + BAR_GAP;
    }
    return svg + "</svg>";
}

std::string guests_chart(const Span &span) {
    std::vector<Series> series;
    // Asks for no more guests than there are colours, so each has its own and the index stays in
    // range.
    for (const Consumer &consumer : top_consumers(span, ZVM_POOL, COLOURS.size(), false)) {
        Series one{consumer.name, COLOURS[series.size()], {}};
        for (const Figures &figures : span.kept) {
            const auto found = figures.systems.find(consumer.name);
            // A guest missing from a step, or without a busy figure there, leaves an empty entry
            // that lines() draws at zero.
            one.values.push_back(found == figures.systems.end() ? std::nullopt
                                                                : found->second.busy);
        }
        series.push_back(std::move(one));
    }
    double highest = 1;
    for (const Series &one : series) {
        for (const std::optional<double> &value : one.values) {
            highest = std::max(highest, value.value_or(0));
        }
    }
    const Frame frame = frame_of(span, highest * 1.05);
    return open_svg(span.host + ": busy CPUs of the top guests") + axes(frame, "CPUs") +
           lines(span, frame, series, "none") + legend(series) + "</svg>";
}

} // namespace varnok::report
