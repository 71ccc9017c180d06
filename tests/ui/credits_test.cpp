// The credits scroller's codes, driven frame by frame.
#include <QTest>

#include "ui/about_box.h"
#include "ui/artwork.h"

using namespace qvr::ui;

namespace {

// Frames until the read position has passed `marker` in the text.
void RunUntilPast(CreditsScroller& s, const std::string& text, const std::string& marker, int limit = 2000) {
    // The index of the first character after the marker. In "a\n\tp4\nb\n" the marker "\tp4\n"
    // starts at 2 and is 4 long, so the target is 6, the "b". The text must be the very string
    // given to SetText(), and the marker must occur in it.
    const long at = static_cast<long>(text.find(marker) + marker.size());
    // The limit ends the loop when the read position stops advancing; the caller's next check then
    // shows how far it got.
    for (int i = 0; i < limit && s.position() < at; ++i) s.Frame();
}

// Compares channel by channel and not for equality, because smoothed glyph edges blend with what
// lies behind them. With tolerance 10, a red of 0x44 (68) matches anything from 58 to 78.
bool HasPixelNear(const QImage& image, const QColor& colour, int tolerance) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) <= tolerance && qAbs(c.green() - colour.green()) <= tolerance &&
                qAbs(c.blue() - colour.blue()) <= tolerance) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Each test makes its own scroller and calls Frame() by hand, so the results depend on the number
// of frames and not on a timer.
class CreditsTest : public QObject {
    Q_OBJECT

private slots:
    void HexDigits() {
        QCOMPARE(HexDigitValue('0'), 0);
        QCOMPARE(HexDigitValue('9'), 9);
        QCOMPARE(HexDigitValue('a'), 10);
        QCOMPARE(HexDigitValue('F'), 15);
        // 255 marks a character that is no hex digit, a value no real digit can have.
        QCOMPARE(HexDigitValue('g'), 255);
        QCOMPARE(HexDigitValue(' '), 255);
    }

    void TitleColourAndFontThenBlack() {
        CreditsScroller s;
        s.resize(ABOUT_WIDTH, ABOUT_HEIGHT);
        s.SetText(CreditsText());
        s.Frame();  // the title line is drawn at once
        QVERIFY(HasPixelNear(s.textLayer(), QColor(0x44, 0x44, 0xFF), 10));
        // The codes that end the title line have been read in the same frame, so font and colour
        // are already those of the text to come, while the pixels and the threshold are still the
        // title's.
        QCOMPARE(s.fontIndex(), 2);
        QCOMPARE(s.colour(), QColor(0, 0, 0));
        QCOMPARE(s.font(1).pixelSize(), 20);
        QVERIFY(s.font(1).bold());
        // The title's line height is the large font's.
        QCOMPARE(s.threshold(), QFontMetrics(s.font(1)).height());
    }

    void PauseHoldsTheLayerForItsFrames() {
        const std::string text = "a\n\tp4\nb\n";
        CreditsScroller s;
        s.resize(ABOUT_WIDTH, ABOUT_HEIGHT);
        s.SetText(text);
        RunUntilPast(s, text, "\tp4\n");
        QCOMPARE(s.pauseFrames(), 99);  // the pausing frame itself does not move
        const QImage held = s.textLayer().copy();
        // These 99 frames only count the pause down to 0; the layer first moves in the frame after
        // them.
        for (int i = 0; i < 99; ++i) s.Frame();
        QCOMPARE(s.pauseFrames(), 0);
        QCOMPARE(s.textLayer(), held);
        s.Frame();
        QVERIFY(s.textLayer() != held);  // moving again
    }

    void SpeedLastsUntilTheTextStartsAgain() {
        const std::string text = "\tS3x\ny\n";
        CreditsScroller s;
        s.resize(ABOUT_WIDTH, ABOUT_HEIGHT);
        s.SetText(text);
        s.Frame();
        QCOMPARE(s.speed(), 3);
        const int before = s.scrolled();
        s.Frame();
        QCOMPARE(s.scrolled(), before + 3);
        RunUntilPast(s, text, "y\n");
        QCOMPARE(s.speed(), 3);
        // RunUntilPast() stopped at index 7, the length of the text, so this frame finds nothing
        // left to read and resets speed, font and colour.
        s.Frame();  // at the end: restart
        QCOMPARE(s.speed(), 1);
        QCOMPARE(s.fontIndex(), 0);
        QCOMPARE(s.colour(), QColor(0, 0, 0));
    }

    void BadDigitsAndUnknownCodes() {
        CreditsScroller s;
        s.resize(ABOUT_WIDTH, ABOUT_HEIGHT);
        // "z" and "G" are not hex digits: the font falls back to 0, and "GG" gives a full red of
        // 255 beside the two zero channels. The unknown code "q" must disturb neither.
        s.SetText("\t!z\t#GG0000\tqword\n");
        s.Frame();
        QCOMPARE(s.fontIndex(), 0);  // 255 selects font 0
        QCOMPARE(s.colour(), QColor(255, 0, 0));
        QCOMPARE(s.threshold(), QFontMetrics(s.font(0)).height());
    }

    void EmptyTextShowsOnlyThePicture() {
        CreditsScroller s;
        s.resize(ABOUT_WIDTH, ABOUT_HEIGHT);
        s.SetText("");
        for (int i = 0; i < 3; ++i) s.Frame();
        QCOMPARE(s.composite(), AboutPicture());
    }

    void TheBoxHasAThinBorderAllRound() {
        AboutBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Width and height come from the grabbed image, since a scaled screen gives it more pixels
        // than the widget has units.
        const QImage shot = box.grab().toImage();
        const int w = shot.width(), h = shot.height();
        for (int x = 0; x < w; ++x)
            for (int y : {0, h - 1}) QCOMPARE(shot.pixelColor(x, y), QColor(Qt::black));
        for (int y = 0; y < h; ++y)
            for (int x : {0, w - 1}) QCOMPARE(shot.pixelColor(x, y), QColor(Qt::black));
    }
};

QTEST_MAIN(CreditsTest)
#include "credits_test.moc"
