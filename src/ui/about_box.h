// The About box (dialog 100) and its credits scroller (control 1123): the
// About picture with the credits scrolling upwards over its right part.
//
// Credits format: lines end with a line feed; a carriage return draws what
// precedes it; a tab starts a code: "!d" font d (1 large bold, 2 bold, other
// normal), "#RRGGBB" text colour, "Pd" pause d seconds, "Sd" speed d pixels a
// frame; any other code character is dropped. A bad hex digit reads as 255.
// The scroller draws 25 frames a second from its own timer (GUI thread).
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <array>
#include <string>

namespace qvr::ui {

// The value of one hex digit, or 255 for any other character.
int HexDigitValue(char c);

// The product's credits text.
std::string CreditsText();

class CreditsScroller : public QWidget {
public:
    static constexpr int TEXT_WIDTH = 220;
    static constexpr int TEXT_HEIGHT = 360;
    static constexpr int TEXT_X = 194;
    static constexpr int FRAME_MS = 40;
    // Runs keep this far from the text layer's right edge.
    static constexpr int TEXT_MARGIN = 3;

    // The fonts are of family (empty: the pictures' family); a run that would
    // reach past the text layer's edge is drawn smaller.
    explicit CreditsScroller(QWidget* parent = nullptr, const QString& family = QString());

    // The credits text; set before the control is shown.
    void SetText(std::string text);
    // Starts and stops the frame timer.
    void Start();
    void Stop();

    // One frame: picture, advance, AND-combine, show.
    void Frame();

    // State, for tests.
    int speed() const { return m_speed; }
    int pauseFrames() const { return m_pause; }
    int scrolled() const { return m_scrolled; }
    int threshold() const { return m_threshold; }
    int fontIndex() const { return m_fontIndex; }
    QColor colour() const { return m_colour; }
    // Read position; -1 before the first frame.
    long position() const { return m_position; }
    const QImage& textLayer() const { return m_text; }
    const QImage& composite() const { return m_composite; }
    const QFont& font(int index) const { return m_fonts[static_cast<size_t>(index)]; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Advance();
    void DrawNextLine();
    void ScrollLayer();
    void DrawRun(std::string& run, int& x, int y);
    int FontHeight() const;

    QImage m_picture;
    QImage m_composite;
    QImage m_text;
    std::array<QFont, 3> m_fonts;
    std::string m_credits;
    long m_position = -1;
    int m_scrolled = 0;
    int m_threshold = 0;
    int m_speed = 1;
    int m_pause = 0;
    int m_fontIndex = 0;
    QColor m_colour = Qt::black;
    QTimer m_timer;
};

class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);
    CreditsScroller* scroller() const { return m_scroller; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CreditsScroller* m_scroller;
};

}  // namespace qvr::ui
