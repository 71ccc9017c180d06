// The main window's tool-window commands: Options, the two listings and the
// say window as tool windows (at most one each), the message rotator and the
// player listing as modal dialogs.
#include <memory>

#include "engine/scanner_engine.h"
#include "ui/listings.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/rotator_dialogs.h"
#include "ui/say_window.h"

namespace qvr::ui {

void MainWindow::RunToolCommand(int command) {
    switch (command) {
        case CMD_OPTIONS:
            OpenToolWindow(TOOL_OPTIONS, [this] {
                auto dialog = std::make_unique<OptionsDialog>(m_settings, this);
                dialog->closed = [this] { LoadSettings(); };
                // A changed server or scanner address shows at once.
                dialog->connectionChanged = [this] { LoadSettings(); };
                return dialog;
            });
            break;
        case CMD_BANNED_LIST:
            OpenToolWindow(TOOL_BANNED, [this] { return std::make_unique<CBannedPlayerListing>(m_engine, this); });
            break;
        case CMD_OFFENDER_LIST:
            OpenToolWindow(TOOL_OFFENDERS, [this] { return std::make_unique<COffenderListing>(m_engine, this); });
            break;
        case CMD_SAY_WINDOW:
            OpenToolWindow(TOOL_SAY, [this] { return std::make_unique<CSayWindow>(*m_engine, m_settings, this); });
            break;
        case CMD_MESSAGE_ROTATOR: {
            CMessageRotator rotator(m_settings, this);
            // Apply or Cancel alike, the settings are read again below.
            (void)rotator.exec();
            // Apply or Cancel: the engine takes the rotation from the settings again.
            m_engine->LoadRotation();
            break;
        }
        case CMD_PLAYER_LISTING: {
            CPlayerListing listing(m_engine, this);
            // The listing makes its own changes; how it was closed says nothing more.
            (void)listing.exec();
            break;
        }
        default:
            break;
    }
}

}  // namespace qvr::ui
