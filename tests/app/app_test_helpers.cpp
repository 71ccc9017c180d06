// The command rig (see app_test_helpers.h).
#include "app_test_helpers.h"

#include <gtest/gtest.h>

#include "app/startup.h"

namespace qvr::apptest {

uint32_t Ip(const char* dotted) {
    uint32_t a = 0;
    EXPECT_TRUE(platform::ParseAddress(dotted, &a)) << dotted;
    return a;
}

// The class declares dir before settings, so the temporary directory exists by the time its path
// is taken here.
CommandRig::CommandRig() : settings(dir.File("QVRScanner.ini")) {
    EngineServices s;
    s.log = &log;
    s.settings = &settings;
    s.wallClock = &wall;
    s.dataRoot = dir.path();
    engine = std::make_unique<ScannerEngine>(s);
    (void)ApplyConnectionSettings(*engine, settings);
    control = std::make_unique<ScannerControl>(*engine, settings, host);
    commands = std::make_unique<CommandInterpreter>(*engine, *control);
}

// Taken down in the reverse of the order they were made, since the interpreter was built on the
// control and the engine, and the control on the engine.
CommandRig::~CommandRig() {
    commands.reset();
    control.reset();
    engine.reset();
}

void CommandRig::AddPlayer(int slot, const std::string& name, const char* address, int ping) {
    PlayerTableLease table = engine->LeaseTable();
    PlayerRecord& r = table[slot];
    // The port follows from the slot, so slot 3 plays from 27003 and no two slots share one. The
    // lease lives until the method returns and so covers every write to the row.
    r.Take(Ip(address), 27000 + slot, slot, 0);
    r.name = name;
    r.ping = ping;
    r.seen = true;
}

Answer CommandRig::Run(const std::string& line, CommandSource source, bool json, const std::string& actor) {
    CommandContext context;
    context.source = source;
    context.json = json;
    context.actor = actor;
    Answer answer;
    answer.result = commands->Run(line, context, [&](std::string_view l) { answer.lines.emplace_back(l); });
    return answer;
}

}  // namespace qvr::apptest
