// SplashWindow (dialog 135): the picture and progress bar shown while the
// start-up stages run. It has no line for the status text.
#pragma once

#include <QWidget>

#include <string_view>

class QLabel;
class QProgressBar;

namespace qvr::ui {

class SplashWindow : public QWidget {
public:
    explicit SplashWindow(QWidget* parent = nullptr);

    // Sets the range 0-100 again and then the position.
    void SetProgress(int value);
    // Accepted and not shown: the window has nowhere to show it.
    void SetStatusText(std::string_view text);

    QProgressBar* progressBar() const { return m_progress; }

private:
    QLabel* m_picture;
    QProgressBar* m_progress;
    QLabel* m_unused;  // 1022, never written
};

}  // namespace qvr::ui
