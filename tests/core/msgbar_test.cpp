// TMsgBar: creation at the bottom, items laid out from the right, the message, the timer's refresh
// of the Caps item, clicks.
#include <gtest/gtest.h>

#include "platform/kit/font.h"
#include "runtime/xbase.h"
#include "ui/msgbar.h"
#include "ui_fixture.h"

namespace {

// Replaces the key-state source so that Caps Lock and Num Lock are read from these fields (Caps
// off, Num on at start) and any other key reads as up; the destructor puts an empty source back.
struct KeyState {
    bool caps = false, num = true;
    KeyState() {
        kolu::SetKeyStateSource([this](int key) { return key == VK_CAPITAL ? caps : key == VK_NUMLOCK ? num : false; });
    }
    ~KeyState() { kolu::SetKeyStateSource({}); }
};

class MsgBarTest : public testing::Test {
protected:
    void SetUp() override { wnd = uitest::MakeWindow(520, 240); }
    void TearDown() override { delete wnd; }
    // The item's text area without the separators at its edges (items draw at x = nLeft).
    QRect ItemArea(TMsgBar* bar, TMsgItem* item) { return QRect(item->nLeft() + 1, 2, item->nSize - 3, bar->nHeight - 4); }
    TWindow* wnd = nullptr;
    // Held as a member so the scripted key state stands for the whole test and is reset after it.
    KeyState keys;
};

}  // namespace

TEST_F(MsgBarTest, ItemsStandFromTheRightInTheOrderNumCapsDateClock) {
    TMsgBar* bar = TMsgBar::New(wnd, "", true, true, true);
    EXPECT_EQ(wnd->oMsgBar, bar);
    EXPECT_EQ(GETMSGBARDEFAULT(), bar);
    HDC hDC = GetDC(wnd->hWnd);
    TEXTMETRIC tm;
    GetTextMetrics(hDC, &tm);
    ReleaseDC(wnd->hWnd, hDC);
    const RECT rc = wnd->GetCliRect();
    // The bar is the font's height plus 8 pixels and sits flush with the client bottom; its right
    // edge is one past the client's right.
    EXPECT_EQ(bar->nHeight, tm.tmHeight + 8);
    EXPECT_EQ(bar->nTop, rc.bottom - bar->nHeight);
    EXPECT_EQ(bar->nRight, rc.right + 1);

    ASSERT_EQ(bar->aItems.size(), 4u);
    EXPECT_EQ(bar->aItems[0]->cMsg, "Num");
    EXPECT_EQ(bar->aItems[1]->cMsg, "Caps");
    EXPECT_EQ(bar->aItems[2]->cMsg, DTOC(DATE()));
    EXPECT_EQ(bar->aItems[3]->cMsg.size(), 8u);  // hh:mm:ss
    EXPECT_EQ(bar->aItems[3]->nLeft() + bar->aItems[3]->nSize, bar->nRight);
    // Each item ends where the next begins and the last ends at nRight, so the items pack against
    // the right edge with no gaps.
    for (size_t i = 0; i + 1 < bar->aItems.size(); ++i)
        EXPECT_EQ(bar->aItems[i]->nLeft() + bar->aItems[i]->nSize, bar->aItems[i + 1]->nLeft()) << i;
    // IsOver counts both ends, nLeft and nLeft + nSize, but not nLeft - 1, so a shared border
    // pixel counts as over both neighbours.
    for (auto& item : bar->aItems) {
        EXPECT_TRUE(item->IsOver(item->nLeft()));
        EXPECT_TRUE(item->IsOver(item->nLeft() + item->nSize));
        EXPECT_FALSE(item->IsOver(item->nLeft() - 1));
    }
    EXPECT_TRUE(bar->aItems[0]->lActive);   // Num Lock on
    EXPECT_FALSE(bar->aItems[1]->lActive);  // Caps Lock off
}

TEST_F(MsgBarTest, CapsTurnsToTheTextColourOnTheNextTick) {
    TMsgBar* bar = TMsgBar::New(wnd, "", true, true, true);
    TMsgItem* caps = bar->aItems[1].get();
    QImage img = uitest::Surface(bar);
    // With Caps Lock off its cell holds no dark pixels, while the Num cell, on, shows its text.
    EXPECT_EQ(uitest::DarkPixels(img, ItemArea(bar, caps)), 0);  // drawn in the window colour
    EXPECT_GT(uitest::DarkPixels(img, ItemArea(bar, bar->aItems[0].get())), 0);
    // Setting the field only changes what the source returns; the bar reads it on its timer, so
    // PumpUntil runs the event loop until both lActive and the drawn cell change.
    keys.caps = true;
    EXPECT_TRUE(uitest::PumpUntil([&] {
        return caps->lActive && uitest::DarkPixels(kolu::kit::SurfaceImage(bar->hWnd), ItemArea(bar, caps)) > 0;
    }));
}

TEST_F(MsgBarTest, MessageShowsFromFourPixelsAndBlankFallsBackToTheDefault) {
    TMsgBar* bar = TMsgBar::New(wnd, "", true, true, true);
    // The message area runs from the bar's left edge to two pixels short of the first item.
    const int itemsLeft = bar->aItems[0]->nLeft() - 2;
    const QRect msgArea(0, 0, itemsLeft, bar->nHeight);
    EXPECT_EQ(uitest::DarkPixels(uitest::Surface(bar), msgArea), 0);  // empty default: only the gradient

    bar->SetMsg("Gestione produzioni");
    QImage img = uitest::Surface(bar);
    EXPECT_GT(uitest::DarkPixels(img, msgArea), 0);
    int leftmost = -1;
    // Scans columns left to right for the first one holding a dark pixel: the text must start 4 to
    // 6 pixels in.
    for (int x = 0; x < itemsLeft && leftmost < 0; ++x)
        if (uitest::DarkPixels(img, QRect(x, 0, 1, bar->nHeight)) > 0) leftmost = x;
    EXPECT_GE(leftmost, 4);
    EXPECT_LE(leftmost, 6);

    // SetMsg with true sets the default message; a blank message then shows the default, so the
    // area has text again.
    bar->SetMsg("Predefinito", true);
    bar->SetMsg("   ");
    img = uitest::Surface(bar);
    EXPECT_EQ(bar->cMsgDef, "Predefinito");
    EXPECT_GT(uitest::DarkPixels(img, msgArea), 0);
    // An empty default leaves a blank message showing nothing but the gradient.
    bar->SetMsg("", true);
    EXPECT_EQ(uitest::DarkPixels(uitest::Surface(bar), msgArea), 0);
}

// A line longer than the room left of the items ends short of them: the Caps cell, drawn in the
// window colour while Caps Lock is off, stays clear of it.
TEST_F(MsgBarTest, LongMessageStopsShortOfTheItems) {
    TMsgBar* bar = TMsgBar::New(wnd, "", true, true, true);
    // 200 W's are far wider than the 520-pixel window, so the text would run over the items unless
    // clipped.
    bar->SetMsg("Comando UPDATE non riuscito: " + std::string(200, 'W'));
    const QImage img = uitest::Surface(bar);
    EXPECT_EQ(uitest::DarkPixels(img, ItemArea(bar, bar->aItems[1].get())), 0);
    EXPECT_GT(uitest::DarkPixels(img, QRect(0, 0, bar->aItems[0]->nLeft() - 2, bar->nHeight)), 0);
}

TEST_F(MsgBarTest, AdjustKeepsTheBarAtTheBottom) {
    TMsgBar* bar = TMsgBar::New(wnd, "", false, false, true);
    const int height = bar->nHeight;
    wnd->SetSize(600, 300);
    // Pumping lets the resize reach the window before Adjust reads the new client rectangle.
    uitest::Pump(50);
    bar->Adjust();
    const RECT rc = wnd->GetCliRect();
    EXPECT_EQ(bar->nHeight, height);
    EXPECT_EQ(bar->nTop, rc.bottom - height);
    EXPECT_EQ(bar->nRight, rc.right);
    // With these flags the bar holds two items, and the second still ends at the client's right
    // edge after the resize.
    EXPECT_EQ(bar->aItems[1]->nLeft() + bar->aItems[1]->nSize, rc.right);
}

TEST_F(MsgBarTest, OnlyItemsWithAnActionTakeClicks) {
    TMsgBar* bar = TMsgBar::New(wnd, "", false, false, false);
    int row = -1, col = -1;
    // An item with no action: clicks on it run nothing and hovering shows no tooltip.
    TMsgItem* plain = TMsgItem::New(bar, "A", 40);
    TMsgItem* active = TMsgItem::New(bar, "B", 40, nullptr, std::nullopt, "", "",
                                     kolu::Value::callback([&](const std::vector<kolu::Value>& a) {
                                         // The callback receives the click's row and column as its
                                         // first two arguments.
                                         row = int(a.at(0).num());
                                         col = int(a.at(1).num());
                                         return kolu::Value();
                                     }),
                                     "Suggerimento");
    // LButtonDown takes row, column and flags; a click on the plain item leaves col at -1.
    bar->LButtonDown(3, plain->nLeft() + 5, 0);
    EXPECT_EQ(col, -1);
    bar->MouseMove(3, plain->nLeft() + 5, 0);
    EXPECT_EQ(bar->cToolTip, "");
    // Hovering over the active item shows the tooltip passed as its last argument.
    bar->MouseMove(3, active->nLeft() + 5, 0);
    EXPECT_EQ(bar->cToolTip, "Suggerimento");
    bar->LButtonDown(3, active->nLeft() + 5, 0);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(col, active->nLeft() + 5);
}
