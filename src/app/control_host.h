// ControlHost: what the start and stop sequences need of the window they run
// for. The desktop program, qvrscannerd and the tests each provide one.
#pragma once

#include <string>
#include <string_view>

namespace qvr {

class ControlHost {
public:
    virtual ~ControlHost() = default;

    // The "Enter RCON Password" prompt, preset with password and remember.
    // Blocks the calling start worker only. 0 when it closed (by OK or by
    // Escape alike): password and remember then hold its values. A negative
    // value when no prompt can be shown (no operator); the start then ends.
    virtual int PromptPassword(std::string& password, bool& remember) = 0;
    // Closes a prompt that is open, as if by Escape (a stop is under way).
    virtual void CancelPrompt() {}
    // The scanner status text: "Online" or "Offline".
    virtual void SetStatusText(std::string_view text) = 0;
    // Enables or disables the player list.
    virtual void EnablePlayerList(bool enabled) = 0;
    // Starts the panel and player-list refresh workers; they run while the
    // control's active mark is set.
    virtual void StartRefreshWorkers() = 0;
    // True while no panel refresh worker runs (true before it first runs).
    virtual bool PanelWorkerEnded() { return true; }
};

}  // namespace qvr
