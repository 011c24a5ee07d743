// POPMSG's message types through the kit's seam, the wait box's lifecycle and geometry, TONE.
#include <gtest/gtest.h>

#include "core/taso.h"
#include "core/tmsgbox.h"
#include "platform/kit/seam.h"

using kolu::Value;

namespace {

struct TypeCase {
    int type;
    std::deque<int> answers;  // empty: the box's default button
    UINT flags;
    bool tone;
    Value result;
};

}  // namespace

// The table pairs each message type with the box flags, the presence of a tone and the value
// returned; types 1 and 3 show that a result need not be a logical, because type 1 returns nil and
// type 3 returns the pressed button's id as a number.
TEST(Popmsg, EachTypeShowsItsButtonsSoundsItsToneAndGivesItsResult) {
    const TypeCase cases[] = {
        {1, {IDOK}, 64, false, Value()},
        {2, {IDOK}, 33, true, Value(true)},
        {2, {IDCANCEL}, 33, true, Value(false)},
        {3, {IDNO}, 35, true, Value(7)},
        {3, {IDCANCEL}, 35, true, Value(2)},
        {4, {IDYES}, 36, true, Value(true)},
        {5, {}, 292, true, Value(false)},  // Enter alone takes the default: No
        {5, {IDYES}, 292, true, Value(true)},
        {6, {IDOK}, 17, true, Value(true)},
    };
    // Each case gets its own script, so its shown list holds only the events of this one call.
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.type);
        kolu::kit::SeamScript script;
        // The answers are taken in order as the box's button presses; case 5 queues none to check
        // its default button.
        script.boxAnswers = c.answers;
        Value result = POPMSG("Prima riga;seconda riga", c.type);
        // The result is checked by type, number and logical separately, so a nil result and a
        // numeric result are both covered by the same three comparisons.
        EXPECT_EQ(result.valtype(), c.result.valtype());
        EXPECT_EQ(result.num(), c.result.num());
        EXPECT_EQ(result.logical(), c.result.logical());
        // When there is a tone, it comes before the box, which is why the box is always read from
        // the back of the list.
        ASSERT_EQ(script.shown.size(), c.tone ? 2u : 1u);
        if (c.tone) {
            EXPECT_EQ(script.shown[0].kind, "beep");
            EXPECT_EQ(script.shown[0].freq, 880);
            EXPECT_EQ(script.shown[0].duration, 55);
        }
        const kolu::kit::SeamEvent& box = script.shown.back();
        EXPECT_EQ(box.kind, "messagebox");
        EXPECT_EQ(box.flags, c.flags);
        // The semicolon in the text becomes a CR LF line break, while the title falls back to the
        // default.
        EXPECT_EQ(box.text, "Prima riga\r\nseconda riga");
        EXPECT_EQ(box.title, "Attenzione");
    }
}

TEST(Popmsg, TextsAreConvertedTitlesAreNotAndOtherTypesShowNothing) {
    kolu::kit::SeamScript script;
    // The text goes through character conversion, but the explicit title is passed through
    // unchanged; even its semicolon is not turned into a line break.
    POPMSG("Citt\x85", 1, "Titolo;\x85");
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].text, "Città");
    EXPECT_EQ(script.shown[0].title, "Titolo;\x85");
    // Type 7 is outside the table, so POPMSG returns nil and the script records nothing more.
    EXPECT_TRUE(POPMSG("Niente", 7).isNil());
    EXPECT_EQ(script.shown.size(), 1u);
}

TEST(Popmsg, TheWaitBoxKeepsItsFirstTextAndAMessageBoxClosesIt) {
    kolu::kit::SeamScript script;
    EXPECT_TRUE(CURMSG().isNil());
    // Without a type, POPMSG opens the wait box instead of a message box.
    POPMSG("Uno");
    ASSERT_NE(kolu::OpenMsgBox(), nullptr);
    EXPECT_EQ(CURMSG().text(), "Uno");
    POPMSG("Due");  // a second opening call changes nothing
    EXPECT_EQ(CURMSG().text(), "Uno");
    POPMSG("Due", Value(), Value(), true);  // an update shows the text, CURMSG keeps the first
    EXPECT_EQ(CURMSG().text(), "Uno");
    POPMSG("Fatto", 1);
    EXPECT_EQ(kolu::OpenMsgBox(), nullptr);
    EXPECT_TRUE(CURMSG().isNil());
    // Text made only of blanks still opens a wait box, and its stored text comes back empty rather
    // than nil.
    POPMSG(" \r\n\t ");
    EXPECT_EQ(CURMSG().text(), "");
    // Called with no arguments, POPMSG closes the open box.
    POPMSG();
    EXPECT_TRUE(CURMSG().isNil());
}

TEST(Popmsg, ThePrintBoxCountsThePagesPrinted) {
    kolu::kit::SeamScript script;
    // The eighth argument opens the print box at page 1; each call with the ninth argument adds a
    // page, so three calls give 1 + 3 = 4.
    POPMSG(Value(), Value(), Value(), Value(), Value(), Value(), Value(), true);
    TMsgBox* box = kolu::OpenMsgBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->nPag, 1);
    for (int page = 3; page <= 5; ++page) POPMSG(Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(), true);
    EXPECT_EQ(box->nPag, 4);
    POPMSG();
    EXPECT_EQ(kolu::OpenMsgBox(), nullptr);
}

TEST(WaitBox, SizeFollowsTheTextTheBarAndTheFont) {
    auto measure = [](const std::string& line) { return int(line.size()) * 7; };
    // The width of blank text is not measured: it is the character count plus 10, so 300 spaces
    // give 310 and the empty string gives 10. The height is six font lines.
    kolu::WaitBoxLayout blank = kolu::WaitBoxGeometry(std::string(300, ' '), false, measure, 15);
    EXPECT_TRUE(blank.blank);
    EXPECT_EQ(blank.width, 310);
    EXPECT_EQ(blank.height, 6 * 15);
    EXPECT_EQ(kolu::WaitBoxGeometry("", false, measure, 15).width, 10);

    // Trailing blanks do not widen a line, so the longest line is "abcdefgh" at 8 × 7 px, plus
    // 110. The height is two text lines plus five fixed lines.
    kolu::WaitBoxLayout two = kolu::WaitBoxGeometry("abc   \r\nabcdefgh", false, measure, 15);
    EXPECT_FALSE(two.blank);
    EXPECT_EQ(two.width, 8 * 7 + 110);
    EXPECT_EQ(two.height, 7 * 15);
    EXPECT_EQ(two.textWidth, two.width - 90);
    EXPECT_EQ(two.textHeight, two.height - 80);

    // A long line wraps at 79 characters on a word boundary; a bar adds a line and 5 pixels.
    std::string longText = std::string(70, 'a') + " " + std::string(20, 'b');
    // The first 70 characters wrap into a line of their own, giving two text lines, one line for
    // the bar and five fixed lines; the bar also adds 5 px to the width.
    kolu::WaitBoxLayout wrapped = kolu::WaitBoxGeometry(longText, true, measure, 15);
    EXPECT_EQ(wrapped.width, 70 * 7 + 5 + 110);
    EXPECT_EQ(wrapped.height, (2 + 1 + 5) * 15);
    EXPECT_EQ(wrapped.barTop, wrapped.height - 60);
    EXPECT_EQ(wrapped.barWidth, wrapped.width - 35);
}

TEST(Tone, TicksAreEighteenthsOfASecondTruncated) {
    kolu::kit::SeamScript script;
    // One tick lasts 1000 / 18 = 55.5 ms, truncated to 55; eighteen ticks make a full 1000 ms.
    EXPECT_TRUE(TONE(440, 1));
    EXPECT_TRUE(TONE(440, 18));
    // With beeps failing, TONE returns false but the attempt is still recorded, at 2000 / 18 → 111
    // ms.
    script.beepSounds = false;
    EXPECT_FALSE(TONE(440, 2));
    ASSERT_EQ(script.shown.size(), 3u);
    EXPECT_EQ(script.shown[0].duration, 55);
    EXPECT_EQ(script.shown[1].duration, 1000);
    EXPECT_EQ(script.shown[2].duration, 111);
}
