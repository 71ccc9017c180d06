// The players chart as SVG.
#include "web/web_chart.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "web/web_text.h"

namespace qvr::web {

namespace {

// Draws a time series as SVG text by appending elements to one string: frame and title first, then
// axes and labels, then the line or a "no samples" note. Utc formats the two time labels and Num
// the coordinates. Times are scaled across the plot area and player counts up it, with the highest
// count in the samples as the top of the scale. Nothing is kept between calls.
constexpr int WIDTH = 720, HEIGHT = 220;
// The plot area inside the image, 660 units wide and 156 high; the margins around it hold the
// title and the axis labels.
constexpr int LEFT = 50, RIGHT = 710, TOP = 34, BOTTOM = 190;

// The buffer must hold the formatted text and its NUL, since strftime leaves it undefined
// otherwise; the format used below needs 21 bytes. gmtime_r fills a local tm, so concurrent calls
// do not share one.
std::string Utc(int64_t t, const char* format) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, format, &tm);
    return buffer;
}

std::string Num(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    return buffer;
}

}  // namespace

std::string PlayersChartSvg(const std::string& title, const std::vector<SamplePoint>& points, int64_t from, int64_t to) {
    // An empty or reversed span becomes one second long, which keeps the division by to - from
    // away from zero and the bounds of std::clamp in order.
    if (to <= from) to = from + 1;
    int64_t most = 0;
    for (const SamplePoint& p : points) most = std::max(most, p.players);
    // When every count is 0 the scale still runs from 0 to 1, so there is no division by zero and
    // the line lies on the axis.
    const int64_t top = std::max<int64_t>(most, 1);
    const std::string t = EscapeHtml(title);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(WIDTH) + " " +
                      std::to_string(HEIGHT) + "\" width=\"" + std::to_string(WIDTH) + "\" height=\"" +
                      std::to_string(HEIGHT) + "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">";
    svg += "<title>" + t + "</title><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>";
    svg += "<text x=\"" + std::to_string(LEFT) + "\" y=\"20\" font-size=\"14\" font-weight=\"bold\">" + t + "</text>";
    svg += "<path d=\"M" + std::to_string(LEFT) + " " + std::to_string(TOP) + "V" + std::to_string(BOTTOM) + "H" +
           std::to_string(RIGHT) + "\" stroke=\"#5b6575\" fill=\"none\"/>";
    svg += "<text x=\"" + std::to_string(LEFT - 6) + "\" y=\"" + std::to_string(BOTTOM) +
           "\" text-anchor=\"end\">0</text><text x=\"" + std::to_string(LEFT - 6) + "\" y=\"" + std::to_string(TOP + 4) +
           "\" text-anchor=\"end\">" + std::to_string(top) + "</text>";
    svg += "<text x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(BOTTOM + 18) + "\">" +
           Utc(from, "%Y-%m-%d %H:%M UTC") + "</text><text x=\"" + std::to_string(RIGHT) + "\" y=\"" +
           std::to_string(BOTTOM + 18) + "\" text-anchor=\"end\">" + Utc(to, "%Y-%m-%d %H:%M UTC") + "</text>";
    if (points.empty()) {
        svg += "<text x=\"" + std::to_string((LEFT + RIGHT) / 2) + "\" y=\"" + std::to_string((TOP + BOTTOM) / 2) +
               "\" text-anchor=\"middle\" fill=\"#5b6575\">no samples</text>";
    } else {
        std::string pts;
        for (const SamplePoint& p : points) {
            // A sample outside the span is drawn at the nearer edge instead of beyond the axes.
            const int64_t at = std::clamp(p.at, from, to);
            // With a span of 3600 seconds, a sample 900 seconds in lands at 50 + 900 * 660 / 3600
            // = 215.0.
            const double x = LEFT + static_cast<double>(at - from) * (RIGHT - LEFT) / static_cast<double>(to - from);
            // SVG's y grows downwards, so counts are subtracted from BOTTOM: 6 players with a top
            // of 12 give 190 - 6 * 156 / 12 = 112.0.
            const double y = BOTTOM - static_cast<double>(p.players) * (BOTTOM - TOP) / static_cast<double>(top);
            pts += (pts.empty() ? "" : " ") + Num(x) + "," + Num(y);
        }
        svg += "<polyline points=\"" + pts + "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.5\"/>";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace qvr::web
