// The About box and the credits scroller.
#include "ui/about_box.h"

#include <QKeyEvent>
#include <QPainter>

#include <cstring>

#include "ui/artwork.h"
#include "ui/dialog_layout.h"

namespace qvr::ui {

// Scrolls a marked-up credits text over a fixed picture, one timer tick at a time. Each tick takes
// a fresh copy of the picture, moves a separate white text layer up unless a pause is running, and
// ANDs that layer onto the copy; painting the widget just shows the result. New lines are drawn
// below the visible edge, and two running totals decide when: the scroll count and the count at
// which the next line is due. The dialog hands over the text first and then runs the timer while
// it is shown.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 255;
}

std::string CreditsText() {
    std::string t;
    t += std::string("\t#4444FF\t!1") + PRODUCT_NAME + " V" + PRODUCT_VERSION + "\t!2\t#000000\n";
    t += "\n\n";
    t += "Programmed by:\n\t!0The QVR Scanner team\n";
    t += "\n";
    t += "\t!2Graphics By:\n\t!0Painted in code by the team\n";
    t += "\n\n";
    t += "\t!2Special thanks to:\n\t!0Every server operator who\nreported a cheater, and the\nplayers who keep it fair\n";
    t += "\n\n\n\n";
    t += "This program is free to use.\nIt comes with no warranty\nof any kind.\n";
    t += std::string(9, '\n');
    t += std::string(PRODUCT_URL) + "\n";
    t += std::string(7, '\n');
    // Pauses for 4 * 25 = 100 frames, four seconds, when the address stands eight lines above the
    // bottom edge.
    t += "\tp4\n";
    // Blank lines carry the last text upwards before Advance() wipes the layer and starts again.
    t += std::string(14, '\n');
    return t;
}

// ---- scroller ---------------------------------------------------------------

CreditsScroller::CreditsScroller(QWidget* parent, const QString& family) : QWidget(parent) {
    // paintEvent() covers the widget with the composite, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_picture = AboutPicture(family);
    m_composite = m_picture.copy();
    m_text = QImage(TEXT_WIDTH, TEXT_HEIGHT, QImage::Format_RGB32);
    m_text.fill(Qt::white);
    const int heights[3] = {14, 20, 14};
    const bool bold[3] = {false, true, true};
    for (size_t i = 0; i < 3; ++i) m_fonts[i] = PictureFont(family, heights[i], bold[i]);
    m_timer.setInterval(FRAME_MS);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { Frame(); });
}

void CreditsScroller::SetText(std::string text) { m_credits = std::move(text); }
void CreditsScroller::Start() { m_timer.start(); }
void CreditsScroller::Stop() { m_timer.stop(); }

// Taken from the chosen font before FitFont() shrinks it, so a run drawn smaller does not change
// the line spacing.
int CreditsScroller::FontHeight() const {
    return QFontMetrics(m_fonts[static_cast<size_t>(m_fontIndex)]).height();
}

void CreditsScroller::Frame() {
    // A fresh copy each time: AND can only darken, so ink from earlier frames would otherwise stay
    // in the picture.
    m_composite = m_picture.copy();
    Advance();
    const int h = height() > 0 ? height() : ABOUT_HEIGHT;
    {
        QPainter p(&m_composite);
        // White has all bits set and leaves the picture as it is under AND; black text comes out
        // black.
        p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        p.drawImage(QPoint(TEXT_X, 0), m_text, QRect(0, 0, TEXT_WIDTH, qMin(h, TEXT_HEIGHT)));
    }
    update();
}

void CreditsScroller::Advance() {
    const int w = width() > 0 ? width() : ABOUT_WIDTH;
    const int h = height() > 0 ? height() : ABOUT_HEIGHT;
    // True before the first frame (-1) and at the end of the text. The wipe and the reset begin a
    // new round, but m_scrolled and m_threshold run on, as only their difference matters.
    if (m_position < 0 || static_cast<size_t>(m_position) >= m_credits.size()) {
        QPainter p(&m_text);
        p.fillRect(QRect(0, 0, w, h + 30), Qt::white);
        m_position = 0;
        m_colour = Qt::black;
        m_fontIndex = 0;
        m_pause = 0;
        m_speed = 1;
    }
    // Drawn before the layer moves, so a line due in this frame starts exactly at the bottom edge.
    // An empty text is reset on every frame and draws nothing.
    if (m_scrolled >= m_threshold && !m_credits.empty()) DrawNextLine();
    ScrollLayer();
}

void CreditsScroller::DrawRun(std::string& run, int& x, int y) {
    if (run.empty()) return;
    const QString text = QString::fromUtf8(run.data(), static_cast<qsizetype>(run.size()));
    // What reaches past the text layer is lost; a run too long for what is
    // left of the line is drawn smaller instead.
    const QFont f = FitFont(m_fonts[static_cast<size_t>(m_fontIndex)], text, TEXT_WIDTH - TEXT_MARGIN - x);
    QPainter p(&m_text);
    p.setFont(f);
    p.setPen(m_colour);
    // The white background of the letters overwrites whatever the layer still holds there.
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Qt::white);
    const int w = width() > 0 ? width() : ABOUT_WIDTH;
    const QRect box(x, y, qMax(0, w - x), 30);
    p.setClipRect(QRect(0, y, w, 30));
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text);
    // Moves x past the run, measured in the font really used, so the next run of the line follows
    // on directly.
    x += QFontMetrics(f).horizontalAdvance(text);
    run.clear();
}

void CreditsScroller::DrawNextLine() {
    const int y = height() > 0 ? height() : ABOUT_HEIGHT;
    const size_t size = m_credits.size();
    size_t pos = static_cast<size_t>(m_position);
    auto argument = [&]() -> int {  // one hex digit; missing reads as 255
        if (pos >= size) return 255;
        return HexDigitValue(m_credits[pos++]);
    };
    std::string run;
    int x = 0;
    int lineHeight = 0;
    while (pos < size) {
        const char c = m_credits[pos++];
        if (c == '\n') break;
        if (c == '\r') {
            DrawRun(run, x, y);
            lineHeight = qMax(lineHeight, FontHeight());
            continue;
        }
        if (c != '\t') {
            run += c;
            continue;
        }
        // What has been collected so far must be drawn before the code changes the font or colour.
        DrawRun(run, x, y);
        if (pos >= size) break;
        const char code = m_credits[pos++];
        switch (code) {
            case '!': {
                const int d = argument();
                m_fontIndex = d == 1 ? 1 : d == 2 ? 2 : 0;
                lineHeight = qMax(lineHeight, FontHeight());
                break;
            }
            case '#': {
                int rgb[3];
                for (int& part : rgb) {
                    // Two statements, because the order of two calls inside one expression is not
                    // fixed. "44" gives 4 * 16 + 4 = 68; a bad digit in either place gives at
                    // least 255 and is cut to 255.
                    const int hi = argument();
                    const int lo = argument();
                    part = qMin(255, hi * 16 + lo);
                }
                m_colour = QColor(rgb[0], rgb[1], rgb[2]);
                break;
            }
            case 'P':
            case 'p': {
                const int d = argument();
                m_pause = d * 25;
                // The scroll count goes on during a pause. At speed 1 it grows by 25 * d
                // meanwhile, so the threshold rises by as much, and the next line still waits
                // until this one has moved up by its height.
                m_threshold += d * 25;
                break;
            }
            case 'S':
            case 's':
                m_speed = argument();
                break;
            default:
                break;  // an unknown code character is dropped
        }
    }
    lineHeight = qMax(lineHeight, FontHeight());
    // The next line is due once this one has moved up by its own height: with a height of 16 and
    // speed 1, 16 frames later. A blank line takes the height of the font in force.
    m_threshold += lineHeight;
    DrawRun(run, x, y);
    m_position = static_cast<long>(pos);
}

void CreditsScroller::ScrollLayer() {
    m_scrolled += m_speed;
    if (m_pause >= 1) {
        --m_pause;
        return;
    }
    const int h = height() > 0 ? height() : ABOUT_HEIGHT;
    const int from = m_speed;
    // At the box's height of 224 and speed 1, rows 1 to 265 move to 0 to 264. That takes in the 30
    // rows a line may fill from row 224 on, and white rows follow from below. The second limit
    // keeps the source inside the layer at high speeds.
    const int rows = qMin(h + 41, TEXT_HEIGHT - from);
    if (from <= 0 || rows <= 0) return;
    const qsizetype bpl = m_text.bytesPerLine();
    uchar* bits = m_text.bits();
    // Source and destination overlap, which memmove allows and memcpy does not.
    std::memmove(bits, bits + from * bpl, static_cast<size_t>(rows * bpl));
}

void CreditsScroller::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(QPoint(0, 0), m_composite);
    // The box has no frame of the window manager's: this thin line is its
    // border, black to be seen against any window beneath.
    p.setPen(Qt::black);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- About box --------------------------------------------------------------

AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("AboutBox"));
    setProperty("dialogId", 100);
    setFont(DialogFont());
    // The box is the size of its picture.
    setFixedSize(ABOUT_WIDTH, ABOUT_HEIGHT);
    m_scroller = new CreditsScroller(this);
    m_scroller->setProperty("controlId", 1123);
    m_scroller->setGeometry(0, 0, ABOUT_WIDTH, ABOUT_HEIGHT);
    m_scroller->SetText(CreditsText());
}

void AboutBox::keyPressEvent(QKeyEvent* event) {
    // The box has no button that could take Return, so the key is handled here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape rejects
}

void AboutBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // One frame is made at once, so the box does not wait 40 ms for its first text step.
    m_scroller->Frame();
    m_scroller->Start();
}

void AboutBox::hideEvent(QHideEvent* event) {
    // Stops the timer but keeps the position: shown again, the credits go on where they stopped.
    m_scroller->Stop();
    QDialog::hideEvent(event);
}

}  // namespace qvr::ui
