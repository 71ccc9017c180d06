// Shared by the league settings tests: what a settings file and a
// connection string hold, as text.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "league/conninfo_text.h"
#include "settings/settings_store.h"

namespace qvr::league_test {

inline std::string IniText(const SettingsStore& s) {
    std::ifstream in(s.IniPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The settings a connection string names, as "keyword=value" lines in order.
inline std::vector<std::string> Named(const std::string& connInfo) {
    std::vector<league::ConnInfoSetting> settings;
    EXPECT_TRUE(league::ParseConnInfo(connInfo, &settings)) << connInfo;
    std::vector<std::string> out;
    for (const league::ConnInfoSetting& s : settings) out.push_back(s.keyword + "=" + s.value);
    return out;
}

}  // namespace qvr::league_test
