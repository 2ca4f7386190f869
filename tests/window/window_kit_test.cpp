// The interface kit on its own: view tree, clipping and hit-testing, controls, menus, fonts,
// and the window's thread. Runs offscreen (DISPLAY unset).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/AppDefs.h"
#include "interface/BBitmap.h"
#include "interface/BButton.h"
#include "interface/BMenuField.h"
#include "interface/BMenuItem.h"
#include "interface/BPopUpMenu.h"
#include "interface/BRadioButton.h"
#include "interface/BStringView.h"
#include "interface/BWindow.h"
#include "support/scratch_dir.h"

namespace zorv::test {
namespace {

class Offscreen : public ::testing::Environment {
public:
    void SetUp() override { unsetenv("DISPLAY"); }
};
const auto* const kOffscreen = ::testing::AddGlobalTestEnvironment(new Offscreen);

BPoint centre(const BView* view) {
    const BRect r = view->ConvertToWindow(view->Bounds());
    return BPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void click(BWindow* window, BPoint where) {
    ASSERT_EQ(window->DispatchMouse(where, true), B_OK);
    ASSERT_EQ(window->DispatchMouse(where, false), B_OK);
}

// A hidden window is deleted with Quit, as the platform does it.
struct WindowDeleter {
    void operator()(BWindow* window) const { window->Quit(); }
};
using WindowPtr = std::unique_ptr<BWindow, WindowDeleter>;

WindowPtr makeWindow(BRect frame = BRect(100, 100, 299, 199)) {
    return WindowPtr(new BWindow(frame, "test", B_TITLED_WINDOW, 0));
}

TEST(InterfaceKit, ConstantsHaveTheirPlatformValues) {
    EXPECT_EQ(B_FOLLOW_LEFT | B_FOLLOW_TOP, 0x1212u);
    EXPECT_EQ(B_FOLLOW_ALL, 0x1234u);
    EXPECT_EQ(B_WILL_DRAW | B_NAVIGABLE, 0x22000000u);
    EXPECT_EQ(B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP, 0x2C000000u);
    EXPECT_EQ(B_NOT_RESIZABLE | B_NOT_ZOOMABLE, 0x42u);
    EXPECT_EQ(B_MODAL_WINDOW, 3);
    EXPECT_EQ(B_CURRENT_WORKSPACE, 0u);
    EXPECT_EQ(B_FANCY_BORDER, 1);
    EXPECT_EQ(B_ITEMS_IN_COLUMN, 1);
    EXPECT_EQ(B_CONTROL_ON, 1);
    EXPECT_EQ(B_CONTROL_OFF, 0);
}

TEST(InterfaceKit, WithoutADisplayTheScreenIsTheDefaultOne) {
    EXPECT_FALSE(display_available());
    EXPECT_EQ(screen_frame(), BRect(0, 0, 1023, 767));
    ScopedEnv display("DISPLAY", ":9876");  // nothing listens there
    EXPECT_FALSE(display_available());
    EXPECT_EQ(screen_frame(), BRect(0, 0, 1023, 767));
}

// Hit-testing goes through the tree by point: the deepest view holding it, later children
// over earlier ones, and never a part of a child that its parent clips away.
TEST(InterfaceKit, HitTestingFollowsTheTreeAndHonoursClipping) {
    WindowPtr window = makeWindow();
    auto* back = new BView(BRect(0, 0, 199, 99), "back", B_FOLLOW_ALL, B_WILL_DRAW);
    auto* parent = new BView(BRect(10, 10, 59, 59), "parent", 0x1212, B_WILL_DRAW);
    auto* child = new BView(BRect(30, 30, 99, 99), "child", 0x1212, B_WILL_DRAW);  // clipped
    auto* under = new BView(BRect(0, 0, 9, 9), "under", 0x1212, B_WILL_DRAW);
    auto* over = new BView(BRect(5, 5, 14, 14), "over", 0x1212, B_WILL_DRAW);
    window->AddChild(back);
    back->AddChild(parent);
    parent->AddChild(child);
    parent->AddChild(under);
    parent->AddChild(over);

    struct Case {
        BPoint where;  // window coordinates
        const char* expected;
    } cases[] = {
        {BPoint(5, 5), "back"},       // outside parent
        {BPoint(10, 10), "under"},    // parent's top left = under's
        {BPoint(17, 17), "over"},     // under and over overlap: the later one is on top
        {BPoint(12, 12), "under"},    // under only
        {BPoint(45, 45), "child"},    // the part of child inside parent
        {BPoint(59, 59), "child"},    // parent's last pixel
        {BPoint(60, 60), "back"},     // child's frame, but parent clips it
        {BPoint(105, 105), nullptr},  // below the window's bounds (the back view ends at 99)
        {BPoint(250, 50), nullptr},   // outside the window
    };
    for (const Case& c : cases) {
        BView* hit = window->FindView(c.where);
        if (c.expected == nullptr) {
            EXPECT_EQ(hit, nullptr) << c.where.x << "," << c.where.y;
        } else {
            ASSERT_NE(hit, nullptr) << c.where.x << "," << c.where.y;
            EXPECT_STREQ(hit->Name(), c.expected) << c.where.x << "," << c.where.y;
        }
    }
    EXPECT_EQ(child->ConvertToWindow(BPoint(0, 0)), BPoint(40, 40));
    EXPECT_EQ(child->ConvertFromWindow(BPoint(45, 46)), BPoint(5, 6));
    EXPECT_EQ(child->VisibleBounds(), BRect(0, 0, 19, 19));
    EXPECT_EQ(window->FindView("child"), child);
    EXPECT_EQ(child->Parent(), parent);
    EXPECT_EQ(back->Parent(), nullptr);
    EXPECT_EQ(child->Window(), window.get());
    ASSERT_EQ(parent->CountChildren(), 3);
    EXPECT_EQ(parent->ChildAt(0), child);
    EXPECT_EQ(parent->ChildAt(2), over);
    EXPECT_EQ(parent->ChildAt(3), nullptr);
}

// A group of radio buttons in a view, in a hidden window: there the mouse is handled on the
// calling thread and the messages the controls send stay queued, so they can be counted.
class RadioGroup : public ::testing::Test {
protected:
    void SetUp() override {
        window = makeWindow(BRect(0, 0, 199, 99));
        group = new BView(BRect(10, 10, 69, 89), "group", 0x1212, B_WILL_DRAW);
        window->AddChild(group);
        for (int i = 0; i < 3; ++i) {
            buttons[i] = new BRadioButton(BRect(0, i * 22.0f, 99, i * 22.0f), "", "choice",
                                          new BMessage(0x100 + i));
            group->AddChild(buttons[i]);
        }
    }
    int32 on() const {
        int32 on = -1;
        for (int i = 0; i < 3; ++i) {
            if (buttons[i]->Value() == B_CONTROL_ON) {
                EXPECT_EQ(on, -1) << "two buttons on";
                on = i;
            }
        }
        return on;
    }

    WindowPtr window;
    BView* group = nullptr;
    BRadioButton* buttons[3] = {};
};

TEST_F(RadioGroup, GrowsToItsLabelsHeight) {
    font_height fh;
    be_plain_font->GetHeight(&fh);
    for (BRadioButton* button : buttons) {
        EXPECT_GE(button->Frame().Height() + 1, fh.ascent + fh.descent);
        EXPECT_LT(button->Frame().Height(), 22);
        EXPECT_EQ(button->Frame().Width(), 99);
    }
    BRadioButton tall(BRect(0, 0, 50, 40), "", "tall", nullptr);
    EXPECT_EQ(tall.Frame(), BRect(0, 0, 50, 40));
}

TEST_F(RadioGroup, SetValueTurnsTheOthersOffAndSendsNothing) {
    buttons[1]->SetValue(B_CONTROL_ON);
    EXPECT_EQ(on(), 1);
    buttons[2]->SetValue(B_CONTROL_ON);
    EXPECT_EQ(on(), 2);
    EXPECT_EQ(window->CountQueued(), 0);
}

TEST_F(RadioGroup, AClickTurnsItOnAndSendsItsMessage) {
    buttons[0]->SetValue(B_CONTROL_ON);
    click(window.get(), centre(buttons[2]));
    EXPECT_EQ(on(), 2);
    EXPECT_EQ(window->CountQueued(), 1);
    // Clicking the button that is on sends again.
    click(window.get(), centre(buttons[2]));
    EXPECT_EQ(window->CountQueued(), 2);
}

TEST_F(RadioGroup, PressesThatAreNotClicksDoNothing) {
    buttons[0]->SetValue(B_CONTROL_ON);
    const BPoint right = buttons[1]->ConvertToWindow(BPoint(80, 5));  // beyond the group
    struct Case {
        const char* what;
        BPoint down;
        BPoint up;
    } cases[] = {
        {"press on one, release on another", centre(buttons[1]), centre(buttons[2])},
        {"release outside the button", centre(buttons[1]), BPoint(150, 50)},
        {"the part the group clips away", right, right},
        {"between two buttons", buttons[1]->ConvertToWindow(BPoint(5, 20)),
         buttons[1]->ConvertToWindow(BPoint(5, 20))},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(window->DispatchMouse(c.down, true), B_OK);
        ASSERT_EQ(window->DispatchMouse(c.up, false), B_OK);
        EXPECT_EQ(on(), 0) << c.what;
        EXPECT_EQ(window->CountQueued(), 0) << c.what;
    }
}

TEST(InterfaceKit, AButtonClickSendsAndAnEmptyControlSendsNothing) {
    WindowPtr window = makeWindow();
    auto* button = new BButton(BRect(10, 10, 80, 35), "b", "OK", new BMessage(0x4f4b));
    auto* silent = new BButton(BRect(10, 40, 80, 65), "s", "None", nullptr);
    window->AddChild(button);
    window->AddChild(silent);
    click(window.get(), centre(button));
    EXPECT_EQ(window->CountQueued(), 1);
    EXPECT_EQ(silent->Invoke(), B_BAD_VALUE);
    click(window.get(), centre(silent));
    EXPECT_EQ(window->CountQueued(), 1);
    BButton loose(BRect(0, 0, 10, 10), "loose", "x", new BMessage(1));
    EXPECT_EQ(loose.Invoke(), B_BAD_VALUE);  // no window, no target
}

TEST(InterfaceKit, WhileAModalWindowIsShownOtherWindowsTakeNoInput) {
    WindowPtr window = makeWindow();
    auto* button = new BButton(BRect(10, 10, 80, 35), "b", "OK", new BMessage(0x4f4b));
    window->AddChild(button);
    auto* modal = new BWindow(BRect(0, 0, 99, 99), "modal", B_MODAL_WINDOW, 0);
    click(window.get(), centre(button));  // a hidden modal window blocks nothing
    EXPECT_EQ(window->CountQueued(), 1);
    modal->Show();
    click(window.get(), centre(button));
    EXPECT_EQ(window->CountQueued(), 1);
    modal->Quit();
    click(window.get(), centre(button));
    EXPECT_EQ(window->CountQueued(), 2);
}

TEST(InterfaceKit, RadioMenusKeepOneMarkAndShowItsLabel) {
    auto* menu = new BPopUpMenu("", true, true, B_ITEMS_IN_COLUMN);
    EXPECT_TRUE(menu->IsRadioMode());
    EXPECT_TRUE(menu->IsLabelFromMarked());
    auto* a = new BMenuItem("a", nullptr);
    auto* b = new BMenuItem("b", nullptr);
    auto* c = new BMenuItem("c", nullptr);
    a->SetMarked(true);
    ASSERT_TRUE(menu->AddItem(a));
    b->SetMarked(true);  // marked before it is added: takes the mark from a
    ASSERT_TRUE(menu->AddItem(b));
    ASSERT_TRUE(menu->AddItem(c));
    EXPECT_FALSE(menu->AddItem(b));
    EXPECT_FALSE(a->IsMarked());
    EXPECT_EQ(menu->FindMarked(), b);
    c->SetMarked(true);
    EXPECT_EQ(menu->FindMarked(), c);
    EXPECT_FALSE(b->IsMarked());
    ASSERT_EQ(menu->CountItems(), 3);
    EXPECT_EQ(menu->ItemAt(0), a);
    EXPECT_EQ(menu->ItemAt(3), nullptr);
    EXPECT_EQ(c->Menu(), menu);

    BMenuField field(BRect(0, 0, 140, 20), "f", "Label :", menu);
    EXPECT_STREQ(field.MenuLabel(), "c");
    c->SetMarked(false);
    EXPECT_EQ(menu->FindMarked(), nullptr);
    EXPECT_STREQ(field.MenuLabel(), "");
    EXPECT_EQ(field.Menu(), menu);
    field.SetDivider(42);
    EXPECT_EQ(field.Divider(), 42);
    EXPECT_EQ(field.PopUpFrame().left, 42);
}

// A pop-up field in a hidden window: a press on the button opens the list, the end of that
// click keeps it open, a click on an item chooses it.
TEST(InterfaceKit, APopUpFieldOpensItsListAndAClickChooses) {
    WindowPtr window = makeWindow(BRect(0, 0, 199, 149));
    auto* menu = new BPopUpMenu("");
    menu->AddItem(new BMenuItem("one", nullptr));
    menu->AddItem(new BMenuItem("two", new BMessage(0x222)));
    menu->AddItem(new BMenuItem("three", nullptr));
    auto* field = new BMenuField(BRect(10, 10, 180, 30), "f", "Pick :", menu);
    window->AddChild(field);
    const BRect button = field->ConvertToWindow(field->PopUpFrame());
    const BPoint onButton((button.left + button.right) / 2, (button.top + button.bottom) / 2);

    // On the label part nothing opens.
    click(window.get(), field->ConvertToWindow(BPoint(2, 10)));
    EXPECT_FALSE(field->IsMenuOpen());

    click(window.get(), onButton);
    ASSERT_TRUE(field->IsMenuOpen());
    EXPECT_EQ(window->OpenMenuField(), field);
    const BRect list = field->MenuFrame();
    EXPECT_GT(list.top, button.bottom);
    for (int32 i = 0; i < 3; ++i) {
        const BRect item = field->ItemFrame(i);
        EXPECT_TRUE(list.Contains(item.LeftTop()) && list.Contains(item.RightBottom()));
        EXPECT_EQ(field->ItemIndexAt(BPoint(item.left + 3, item.top + 3)), i);
    }

    const BRect three = field->ItemFrame(2);
    click(window.get(), BPoint(three.left + 5, (three.top + three.bottom) / 2));
    EXPECT_FALSE(field->IsMenuOpen());
    EXPECT_EQ(menu->FindMarked(), menu->ItemAt(2));
    EXPECT_STREQ(field->MenuLabel(), "three");
    EXPECT_EQ(window->CountQueued(), 0);  // an item without a message sends nothing

    // A press outside the open list closes it and chooses nothing.
    click(window.get(), onButton);
    ASSERT_TRUE(field->IsMenuOpen());
    click(window.get(), BPoint(190, 140));
    EXPECT_FALSE(field->IsMenuOpen());
    EXPECT_EQ(menu->FindMarked(), menu->ItemAt(2));

    // An item with a message sends it to the window.
    click(window.get(), onButton);
    const BRect two = field->ItemFrame(1);
    click(window.get(), BPoint(two.left + 5, two.top + 3));
    EXPECT_EQ(menu->FindMarked(), menu->ItemAt(1));
    EXPECT_EQ(window->CountQueued(), 1);

    // Pressing on the button and releasing over an item chooses it too.
    ASSERT_EQ(window->DispatchMouse(onButton, true), B_OK);
    const BRect one = field->ItemFrame(0);
    ASSERT_EQ(window->DispatchMouse(BPoint(one.left + 5, one.top + 3), false), B_OK);
    EXPECT_EQ(menu->FindMarked(), menu->ItemAt(0));
}

// Text is measured with the face and size that draw it: the ink of a drawn caption ends
// where StringWidth says.
TEST(InterfaceKit, StringWidthIsTheWidthTheTextIsDrawnWith) {
    const char* text = "Serial Port : 115200 bps";
    WindowPtr window = makeWindow(BRect(0, 0, 299, 29));
    auto* caption = new BStringView(BRect(0, 0, 299, 29), "c", text);
    caption->SetViewColor(255, 255, 255);
    window->AddChild(caption);
    std::unique_ptr<BBitmap> image(window->Snapshot());
    ASSERT_NE(image, nullptr);
    int rightmost = -1;
    const auto* bits = static_cast<const uint8*>(image->Bits());
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 300; ++x) {
            const uint8* p = bits + y * image->BytesPerRow() + x * 4;
            if (p[0] < 160 && x > rightmost) rightmost = x;
        }
    }
    const float width = be_plain_font->StringWidth(text);
    EXPECT_GT(width, 80);
    EXPECT_LE(rightmost, width);
    EXPECT_GE(rightmost, width - 4);
    EXPECT_EQ(be_plain_font->StringWidth(""), 0);
    EXPECT_EQ(be_plain_font->StringWidth(nullptr), 0);
}

// A window that records where its work happens.
class ProbeWindow : public BWindow {
public:
    ProbeWindow(std::atomic<bool>* gone, bool agree)
        : BWindow(BRect(0, 0, 99, 99), "probe", B_TITLED_WINDOW, 0), fGone(gone), fAgree(agree) {}
    ~ProbeWindow() override { *fGone = true; }
    void MessageReceived(BMessage* message) override {
        if (message->what == 0x77) handledOn = std::this_thread::get_id();
        BWindow::MessageReceived(message);
    }
    bool QuitRequested() override { return fAgree; }

    std::thread::id handledOn;
    std::atomic<bool>* fGone;
    bool fAgree;
};

class ProbeView : public BView {
public:
    ProbeView() : BView(BRect(0, 0, 99, 99), "probe", B_FOLLOW_ALL, B_WILL_DRAW) {}
    void MouseDown(BPoint) override { downOn = std::this_thread::get_id(); }
    std::thread::id downOn;
};

TEST(InterfaceKit, AShownWindowWorksOnItsOwnThreadAndQuitDeletesIt) {
    const int32 before = count_windows();
    std::atomic<bool> gone{false};
    auto* window = new ProbeWindow(&gone, true);
    auto* view = new ProbeView;
    window->AddChild(view);
    EXPECT_TRUE(window->IsHidden());
    EXPECT_FALSE(window->IsRunning());
    EXPECT_EQ(count_windows(), before + 1);
    // A window never shown is not waited for.
    EXPECT_EQ(wait_for_windows_closed(0), B_OK);

    window->Show();
    EXPECT_FALSE(window->IsHidden());
    EXPECT_TRUE(window->IsRunning());
    EXPECT_FALSE(window->IsOnScreen());
    EXPECT_EQ(wait_for_windows_closed(1000), B_TIMED_OUT);

    ASSERT_EQ(window->DispatchMouse(BPoint(5, 5), true), B_OK);
    ASSERT_EQ(window->DispatchMouse(BPoint(5, 5), false), B_OK);
    window->PostMessage(0x77);
    ASSERT_EQ(window->Sync(), B_OK);
    EXPECT_NE(view->downOn, std::thread::id());
    EXPECT_NE(view->downOn, std::this_thread::get_id());
    EXPECT_EQ(window->handledOn, view->downOn);

    window->Quit();
    EXPECT_TRUE(gone);
    EXPECT_EQ(count_windows(), before);
    EXPECT_EQ(wait_for_windows_closed(0), B_OK);
}

TEST(InterfaceKit, AQuitRequestQuitsOnlyWhenTheWindowAgrees) {
    std::atomic<bool> keptGone{false};
    auto* kept = new ProbeWindow(&keptGone, false);
    kept->Show();
    kept->PostMessage(B_QUIT_REQUESTED);
    ASSERT_EQ(kept->Sync(), B_OK);
    EXPECT_FALSE(keptGone);
    EXPECT_TRUE(kept->IsRunning());
    kept->Quit();

    std::atomic<bool> gone{false};
    auto* window = new ProbeWindow(&gone, true);
    window->Show();
    window->PostMessage(B_QUIT_REQUESTED);
    EXPECT_EQ(wait_for_windows_closed(10 * 1000 * 1000), B_OK);
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace zorv::test
