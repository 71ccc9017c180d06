// EngineEvent: what the engine tells its listeners (the notices, the league):
// players joining, players kicked, cheats found, the scanner going online and
// offline, and the game server falling silent and answering again.
//
// DESIGN. Listeners are added with ScannerEngine::AddEventListener. The
// engine queues each event while it still holds the lock of the change (so
// events come in the order things happened: a player's join before its cheat,
// its cheat before its kick) and hands them over once every lock is released:
// a listener runs on the engine thread that raised the event (the status
// poll's thread, a client session's worker, the start or stop worker) with no
// engine lock held - not playerTableLock, not the store lock, not the console
// lock. Every listener sees every event once, in that order.
//
// A listener must be quick and only hand the event on (to a queue of its
// own): it runs inside the poll, the kick and the client checks, and whatever
// it spends there the engine waits. It must not wait on the network or the
// disk, nor on a thread that may itself be waiting on the engine. It may read
// the engine and its stores and take playerTableLock briefly; it must not
// call TakeControl, StopWorkers or the engine's destructor.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace qvr {

enum class EngineEventKind : uint8_t {
    // A new connection in the player table: slot, name, address, port. A
    // slot the client link freed at its session's end and taken again by the
    // same connection (address and port) is not a new join.
    PlayerJoined,
    // A kick carried out (the server answered the clientkick): slot, name,
    // address, port, kickCause.
    PlayerKicked,
    // A client check failed: slot, name, address, port, cheat, names (the
    // invalid files of one report, or the forbidden settings of one settings
    // report).
    CheatFound,
    // Control taken (password accepted, first poll done).
    ScannerOnline,
    // The offline announcement of a stop that followed ScannerOnline.
    ScannerOffline,
    // Status polls have had no answer for more than SERVER_SILENT_MS:
    // silentMs is how long since the last answer.
    ServerSilent,
    // A status poll was answered after ServerSilent: silentMs is how long the
    // server said nothing.
    ServerAnswering,
    // A client sent a whole screenshot that is a JPEG picture, saved in
    // screenshots/: slot, name, address, image.
    ScreenshotReceived,
};

enum class KickCause : uint8_t {
    Banned,             // on the banned-player list
    InvalidFiles,       // failed the file check
    ForbiddenSettings,  // failed the settings check
    NoClient,           // runs no client (NOCLIENTKICK)
    Operator,           // the operator's kick
};

enum class CheatKind : uint8_t { InvalidFiles, ForbiddenSettings };

// Status polls without an answer for longer than this make the server silent.
inline constexpr uint64_t SERVER_SILENT_MS = 60000;

struct EngineEvent {
    EngineEventKind kind = EngineEventKind::PlayerJoined;
    std::time_t when = 0;  // wall-clock time of the event
    // The player's slot (client number), name as the game server lists it,
    // address (IPv4, network byte order) and port; -1 / empty / 0 for the
    // events that concern no player.
    int slot = -1;
    std::string name;
    uint32_t address = 0;
    int32_t port = 0;
    KickCause kickCause = KickCause::Operator;  // PlayerKicked
    CheatKind cheat = CheatKind::InvalidFiles;  // CheatFound
    std::vector<std::string> names;             // CheatFound: the file or setting names
    uint64_t silentMs = 0;                      // ServerSilent, ServerAnswering
    std::vector<uint8_t> image;                 // ScreenshotReceived: the picture's bytes
};

using EngineListener = std::function<void(const EngineEvent&)>;

}  // namespace qvr
