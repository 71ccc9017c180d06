// CommandInterpreter: the operator's commands, one table for every way in
// (qvrscannerd's standard input and operator socket, and the same table in
// the desktop program, both built by app/scanner_host.h), so that a command
// exists once.
//
// DESIGN. The table is filled when the interpreter is made (the built-in
// commands) and by the host before the first Run (its own commands, status
// sections, action listeners, quit); from then on it is only read, and Run
// may be called from several threads at once (the stdin reader and each
// operator connection). A command parses its arguments, asks the engine's
// operator actions (operator_actions.h) and formats what they answer; the
// actions take the engine's locks for their own duration, so a slow reader of
// the answer never holds the player table or the store lock. Answer lines go
// to the caller's sink as soon as they are known. A change of the ban list
// that could not be saved is answered with ", but not saved: why" and fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/socket.h"
#include "stores/banned_player_store.h"

namespace qvr {

class ScannerControl;
class ScannerEngine;

// Results of a command; the operator socket sends them as its end markers.
inline constexpr int COMMAND_DONE = 0;
inline constexpr int COMMAND_FAILED = 1;  // refused, or it did not work
inline constexpr int COMMAND_USAGE = 2;   // no such command, or its arguments are missing

// League: a command the league database addressed to this server (its
// actor names the web's user who asked).
enum class CommandSource { Stdin, Socket, League };

// Who gave a command and how it wants its answer.
struct CommandContext {
    CommandSource source = CommandSource::Stdin;
    // The user name of the operator socket's peer, or who asked through the
    // league ("alice on the web"); unused for Stdin.
    std::string actor;
    // One JSON document as the answer instead of text lines.
    bool json = false;
};

// A change an operator made, given to the action listeners after it was made
// (outside every lock), so that whoever reports actions can name who did it.
// Bans and unbans also reach the ban list's own listeners with this actor.
struct OperatorAction {
    std::string command;   // "say", "kick", "ban", "unban", "kill", "screenshot"
    std::string target;    // the player's name, or the said text
    uint32_t address = 0;  // the player's address (network order); 0 when not on the server
    uint32_t minutes = 0;  // a ban's length
    BanActor actor;        // Stdin, or SocketUser with the peer's user name
};

// The answer of `status`: text lines and the fields of its JSON object.
// Status sections of the host add theirs after the built-in ones.
struct StatusReport {
    std::vector<std::string> lines;
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
};

// One command being run: its arguments, context and answer.
class CommandCall {
public:
    const std::string& args() const { return m_args; }
    const CommandContext& context() const { return m_context; }
    // A line of the text answer (given at once; in JSON mode it is kept for
    // the generic JSON answer).
    void Line(std::string_view text);
    // The command's JSON answer; without one, JSON mode answers
    // {"result": "done" | "failed", "lines": [...]}.
    void Json(nlohmann::ordered_json value);

private:
    friend class CommandInterpreter;
    CommandCall(std::string args, const CommandContext& context, const std::function<void(std::string_view)>& sink)
        : m_args(std::move(args)), m_context(context), m_sink(sink) {}
    std::string m_args;
    const CommandContext& m_context;
    const std::function<void(std::string_view)>& m_sink;
    std::vector<std::string> m_kept;
    nlohmann::ordered_json m_json;
    bool m_hasJson = false;
};

struct CommandSpec {
    std::string word;                      // the first word of the line
    std::string usage;                     // its form in the usage line: "ban NAME [MINUTES]"
    bool takesArgs = false;                // true: needs text after the word; false: takes none
    std::function<int(CommandCall&)> run;  // returns a COMMAND_ code
};

class CommandInterpreter {
public:
    // engine and control must outlive the interpreter.
    CommandInterpreter(ScannerEngine& engine, const ScannerControl& control);
    CommandInterpreter(const CommandInterpreter&) = delete;
    CommandInterpreter& operator=(const CommandInterpreter&) = delete;

    // Runs one command line: the first word picks the command, the rest of
    // the line (after one blank) is its argument text. Answer lines go to
    // sink. An empty line does nothing and answers nothing (COMMAND_DONE); an
    // unknown word or missing or surplus arguments answer the usage line
    // (COMMAND_USAGE). Returns the command's COMMAND_ code.
    int Run(std::string_view line, const CommandContext& context, const std::function<void(std::string_view)>& sink);

    // ---- set up by the host before the first Run ------------------------
    // Adds a command to the table, before "quit" in the usage line; a word
    // already in the table is replaced.
    void AddCommand(CommandSpec entry);
    // Adds lines and fields to every status answer.
    void AddStatusSection(std::function<void(StatusReport&)> section);
    // Called after each change an operator made, on the thread that ran the
    // command (so possibly on several at once), with no engine lock held.
    void AddActionListener(std::function<void(const OperatorAction&)> listener);
    // Asked after ban and unban have changed the ban list: empty when what the
    // change made is on the disk, else what is not (the answer then says
    // "not saved" and the command fails).
    void AddSavedCheck(std::function<std::string()> check);
    // What quit does. On the operator socket it is refused unless
    // allowedOnSocket (CONTROLQUIT); on standard input it always stops.
    void SetQuit(std::function<void()> quit, bool allowedOnSocket);

    // "usage: say TEXT | kick NAME | ... | quit", from the table.
    std::string UsageLine() const;

private:
    // The status answer as it stands now, with the host's sections.
    StatusReport Status() const;
    struct Found {
        bool present = false;
        uint32_t address = 0;
    };
    Found FindPlayer(const std::string& name) const;
    void Notify(const OperatorAction& action) const;

    int Say(CommandCall& call);
    int Kick(CommandCall& call, const std::string& command);
    int Ban(CommandCall& call);
    int Unban(CommandCall& call);
    int Bans(CommandCall& call);
    int Players(CommandCall& call);
    int StatusCommand(CommandCall& call);
    int Quit(CommandCall& call);

    ScannerEngine& m_engine;
    const ScannerControl& m_control;
    std::vector<CommandSpec> m_commands;  // usage-line order; "quit" last
    std::vector<std::function<void(StatusReport&)>> m_statusSections;
    std::vector<std::function<void(const OperatorAction&)>> m_actionListeners;
    std::vector<std::function<std::string()>> m_savedChecks;
    // ", but not saved: WHY" when the ban file write (storeWrite) or a saved
    // check says a change is not on the disk.
    std::string NotSaved(const StoreResult& storeWrite) const;
    std::function<void()> m_quit;
    bool m_quitOnSocket = false;
};

}  // namespace qvr
