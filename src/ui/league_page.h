// The League page of the Options dialog: the league database (LEAGUEDB,
// shown with its password masked) and this server's name in the league
// (LEAGUESERVER).
#pragma once

#include <memory>

#include "ui/options_pages.h"

namespace qvr::ui {

// Ids of the League page: the connection string, the line that tells what it
// is understood as (or why it is refused), and the server's name.
constexpr int ID_LEAGUE_DATABASE = 1150;
constexpr int ID_LEAGUE_CHECK = 1151;
constexpr int ID_LEAGUE_SERVER = 1152;

std::unique_ptr<OptionsPage> MakeLeaguePage(SettingsStore& settings, QWidget* parent);

}  // namespace qvr::ui
