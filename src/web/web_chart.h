// Charts drawn by qvrweb itself: a server's player count over a time as one
// SVG image (no script in it; the page shows it as an <img>, readable
// without script).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/web_store.h"

namespace qvr::web {

// The players of `points` (oldest first) from `from` to `to` (Unix
// seconds); `title` is UTF-8 text, escaped into the image.
std::string PlayersChartSvg(const std::string& title, const std::vector<SamplePoint>& points, int64_t from, int64_t to);

}  // namespace qvr::web
