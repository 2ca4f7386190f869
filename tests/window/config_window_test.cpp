// The "Communication Properties" window, driven through its view tree and the mouse,
// offscreen (DISPLAY unset). Each test has its own settings directory and serial listing.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "app/AppDefs.h"
#include "config_window/configplugin.h"
#include "host_interface/entry_points.h"
#include "interface/BBox.h"
#include "interface/BButton.h"
#include "interface/BMenuField.h"
#include "interface/BMenuItem.h"
#include "interface/BStringView.h"
#include "settings/plugin_settings.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace zorv::test {
namespace {

constexpr bigtime_t kCloseLimit = 10 * 1000 * 1000;  // generous: a quit takes milliseconds

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A port object whose listing the test makes up, to reach what the machine cannot show: a
// device gone between counting and reading, a long name.
class MadeUpPorts : public BSerialPort {
public:
    static std::vector<std::string> names;
    static std::set<int32> unreadable;
    static int32 vanishAfterReads;  // the count drops by one after this many reads; -1: never

    int32 CountDevices() override {
        int32 count = static_cast<int32>(names.size());
        if (vanishAfterReads >= 0 && fReads >= vanishAfterReads) --count;
        return count;
    }
    status_t GetDeviceName(int32 index, char* name, size_t size) override {
        ++fReads;
        if (unreadable.count(index) != 0 || index >= static_cast<int32>(names.size())) {
            std::memset(name, '?', size);  // what an unread buffer might hold
            return B_DEVICE_NOT_FOUND;
        }
        const std::string& text = names[static_cast<size_t>(index)];
        if (text.size() + 1 > size) return B_NAME_TOO_LONG;
        std::memcpy(name, text.c_str(), text.size() + 1);
        return B_OK;
    }

private:
    int32 fReads = 0;
};
std::vector<std::string> MadeUpPorts::names;
std::set<int32> MadeUpPorts::unreadable;
int32 MadeUpPorts::vanishAfterReads = -1;

BSerialPort* makeMadeUpPorts() {
    return new MadeUpPorts;
}

class ConfigWindow : public ::testing::Test {
protected:
    void SetUp() override {
        noDisplay.emplace("DISPLAY", std::nullopt);
        scratch = std::make_unique<ScratchDir>("zorv-window");
        dir = scratch->path();
        configHome.emplace("XDG_CONFIG_HOME", dir);
        settingsFile = dir + "/" ZORV_SETTINGS_FILE;
        // Three serial lines, listed as serial1 to serial3.
        std::string list;
        for (int i = 1; i <= 3; ++i) {
            const std::string path = dir + "/line" + std::to_string(i);
            ASSERT_TRUE(writeText(path, ""));
            list += (i > 1 ? ":" : "") + path;
        }
        serialPorts.emplace("ZORV_SERIAL_PORTS", list);
        configplugin_port_lister = savedLister;
        MadeUpPorts::names.clear();
        MadeUpPorts::unreadable.clear();
        MadeUpPorts::vanishAfterReads = -1;
        std::lock_guard<std::recursive_mutex> lock(settings_guard());
        serialportsetting = "";
        speed = B_0_BPS;
    }
    void TearDown() override {
        configplugin_port_lister = savedLister;
        if (window != nullptr) {
            window->Quit();
            window = nullptr;
        }
        EXPECT_EQ(count_windows(), 0);
        serialPorts.reset();
        configHome.reset();
        noDisplay.reset();
        scratch.reset();
        EXPECT_FALSE(exists(dir));
    }

    void SaveFile(const char* port, int speedIndex) {
        ASSERT_TRUE(writePluginSettings(dir, port, speedIndex));
    }

    BWindow* build(BPoint centre = BPoint(400, 300)) {
        window = configurePlugin(&centre);
        return window;
    }

    // The views of rows 1 to 11, found by their place in the tree.
    BView* commView() const { return window->ChildAt(0); }
    BBox* Box() const { return dynamic_cast<BBox*>(commView()->ChildAt(0)); }
    BMenuField* Field() const { return dynamic_cast<BMenuField*>(Box()->ChildAt(0)); }
    BView* speedGroup() const { return Box()->ChildAt(1); }
    BRadioButton* radio(int row) const {  // 0 = "115200 bps" ... 4 = "9600 bps"
        return dynamic_cast<BRadioButton*>(speedGroup()->ChildAt(row));
    }
    BButton* Ok() const { return dynamic_cast<BButton*>(Box()->ChildAt(3)); }
    BMenu* menu() const { return Field()->Menu(); }

    std::vector<std::string> listed() const {
        std::vector<std::string> labels;
        for (int32 i = 0; i < menu()->CountItems(); ++i)
            labels.push_back(menu()->ItemAt(i)->Label());
        return labels;
    }
    std::string marked() const {
        BMenuItem* item = menu()->FindMarked();
        return item != nullptr ? item->Label() : "<none>";
    }
    int radioOn() const {
        int on = -1;
        for (int row = 0; row < 5; ++row) {
            if (radio(row)->Value() == B_CONTROL_ON) {
                EXPECT_EQ(on, -1) << "two speed buttons on";
                on = row;
            }
        }
        return on;
    }

    void click(BPoint where) {
        ASSERT_EQ(window->DispatchMouse(where, true), B_OK);
        ASSERT_EQ(window->DispatchMouse(where, false), B_OK);
    }
    static BPoint centre(BRect r) { return BPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }
    void clickView(BView* view) { click(centre(view->ConvertToWindow(view->Bounds()))); }
    void choosePort(int32 index) {
        clickView(Field());
        ASSERT_TRUE(Field()->IsMenuOpen());
        click(centre(Field()->ItemFrame(index)));
        ASSERT_FALSE(Field()->IsMenuOpen());
    }
    // After OK or a quit request the window deletes itself.
    void expectClosed() {
        ASSERT_EQ(wait_for_windows_closed(kCloseLimit), B_OK);
        window = nullptr;
        EXPECT_EQ(count_windows(), 0);
    }
    static data_rate Speed() {
        std::lock_guard<std::recursive_mutex> lock(settings_guard());
        return speed;
    }
    static std::string port() {
        std::lock_guard<std::recursive_mutex> lock(settings_guard());
        return serialportsetting.String();
    }

    std::unique_ptr<ScratchDir> scratch;
    std::optional<ScopedEnv> noDisplay;
    std::optional<ScopedEnv> configHome;
    std::optional<ScopedEnv> serialPorts;
    std::string dir;
    std::string settingsFile;
    BWindow* window = nullptr;
    static BSerialPort* (*const savedLister)();
};
BSerialPort* (*const ConfigWindow::savedLister)() = configplugin_port_lister;

TEST_F(ConfigWindow, IsBuiltHiddenAroundThePoint) {
    build(BPoint(400, 300));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Frame(), BRect(326, 178, 474, 422));
    EXPECT_TRUE(window->IsHidden());
    EXPECT_FALSE(window->IsRunning());
    EXPECT_STREQ(window->Title(), "Communication Properties");
    EXPECT_EQ(window->Type(), B_MODAL_WINDOW);
    EXPECT_EQ(window->Flags(), 0x20000042u);
    EXPECT_EQ(window->Workspaces(), B_CURRENT_WORKSPACE);
    EXPECT_NE(dynamic_cast<configplugin*>(window), nullptr);
    // Building reads the settings and writes nothing.
    EXPECT_EQ(readFile(settingsFile), "<missing>");
    EXPECT_EQ(port(), "serial1");
    EXPECT_EQ(Speed(), B_115200_BPS);

    BPoint* none = nullptr;
    EXPECT_EQ(configurePlugin(none), nullptr);
}

// Every view, where it stands in the tree, with its class, name, text and geometry.
TEST_F(ConfigWindow, ViewTreeIsTheDialogsLayout) {
    build();
    struct Row {
        BView* view;
        const std::type_info& type;
        const char* name;
        const char* text;  // label or caption; null for plain views
        BRect frame;       // a radio button's bottom grows to its label's height
        uint32 resizingMode;
        uint32 flags;
    };
    const Row rows[] = {
        {commView(), typeid(BView), "Communications View", nullptr, BRect(0, 0, 500, 500), 0x1234,
         0x20000000},
        {Box(), typeid(BBox), "name", "Communications", BRect(7, 8, 140, 232), 0x1212, 0x2C000000},
        {Field(), typeid(BMenuField), "port", "Serial Port :", BRect(10, 160, 150, 180), 0x1212,
         0x22000000},
        {speedGroup(), typeid(BView), "name", nullptr, BRect(22, 43, 115, 156), 0x1212, 0x22000000},
        {radio(0), typeid(BRadioButton), "", "115200 bps", BRect(0, 0, 113, 0), 0x1212, 0x22000000},
        {radio(1), typeid(BRadioButton), "", "57600 bps", BRect(0, 22, 113, 23), 0x1212,
         0x22000000},
        {radio(2), typeid(BRadioButton), "", "38400 bps", BRect(0, 44, 113, 46), 0x1212,
         0x22000000},
        {radio(3), typeid(BRadioButton), "", "19200 bps", BRect(0, 66, 113, 69), 0x1212,
         0x22000000},
        {radio(4), typeid(BRadioButton), "", "9600 bps", BRect(0, 88, 113, 92), 0x1212, 0x22000000},
        {Box()->ChildAt(2), typeid(BStringView), "name", "Port Speed", BRect(22, 20, 92, 40),
         0x1212, 0x20000000},
        {Ok(), typeid(BButton), "name", "OK", BRect(20, 190, 120, 215), 0x1212, 0x22000000},
    };
    font_height fh;
    be_plain_font->GetHeight(&fh);
    for (const Row& row : rows) {
        ASSERT_NE(row.view, nullptr) << row.text;
        SCOPED_TRACE(std::string(row.name) + " " + (row.text != nullptr ? row.text : ""));
        EXPECT_EQ(typeid(*row.view), row.type);
        EXPECT_STREQ(row.view->Name(), row.name);
        const BRect frame = row.view->Frame();
        EXPECT_EQ(frame.left, row.frame.left);
        EXPECT_EQ(frame.top, row.frame.top);
        EXPECT_EQ(frame.right, row.frame.right);
        if (row.type == typeid(BRadioButton)) {
            EXPECT_GE(frame.Height() + 1, fh.ascent + fh.descent);
            EXPECT_LT(frame.bottom, frame.top + 22);  // 22 apart, not overlapping
        } else {
            EXPECT_EQ(frame.bottom, row.frame.bottom);
        }
        EXPECT_EQ(row.view->ResizingMode(), row.resizingMode);
        EXPECT_EQ(row.view->Flags(), row.flags);
        if (auto* control = dynamic_cast<BControl*>(row.view)) {
            EXPECT_STREQ(control->Label(), row.text);
        } else if (auto* box = dynamic_cast<BBox*>(row.view)) {
            EXPECT_STREQ(box->Label(), row.text);
            EXPECT_EQ(box->Border(), B_FANCY_BORDER);
        } else if (auto* field = dynamic_cast<BMenuField*>(row.view)) {
            EXPECT_STREQ(field->Label(), row.text);
        } else if (auto* caption = dynamic_cast<BStringView*>(row.view)) {
            EXPECT_STREQ(caption->Text(), row.text);
        }
    }
    // Parents and the order of children.
    EXPECT_EQ(window->CountChildren(), 1);
    EXPECT_EQ(commView()->CountChildren(), 1);
    EXPECT_EQ(Box()->CountChildren(), 4);
    EXPECT_EQ(speedGroup()->CountChildren(), 5);
    EXPECT_EQ(Field()->CountChildren(), 0);
    EXPECT_EQ(window->FindView("Communications View"), commView());
    EXPECT_EQ(window->FindView("port"), Field());
    EXPECT_EQ(window->FindView("name"), Box());  // four views share it; the box comes first

    // Colours, messages, the divider and the menu.
    for (BView* view : {commView(), speedGroup()}) {
        const rgb_color c = view->ViewColor();
        EXPECT_EQ(c.red, 216);
        EXPECT_EQ(c.green, 216);
        EXPECT_EQ(c.blue, 216);
        EXPECT_EQ(c.alpha, 0);
    }
    const uint32 codes[] = {0x535030, 0x535031, 0x535032, 0x535033, 0x535034};
    for (int row = 0; row < 5; ++row) {
        ASSERT_NE(radio(row)->Message(), nullptr);
        EXPECT_EQ(radio(row)->Message()->what, codes[row]);
    }
    ASSERT_NE(Ok()->Message(), nullptr);
    EXPECT_EQ(Ok()->Message()->what, 0x435357u);
    auto* popUp = dynamic_cast<BPopUpMenu*>(menu());
    ASSERT_NE(popUp, nullptr);
    EXPECT_STREQ(popUp->Name(), "");
    EXPECT_TRUE(popUp->IsRadioMode());
    EXPECT_TRUE(popUp->IsLabelFromMarked());
    EXPECT_EQ(popUp->Layout(), B_ITEMS_IN_COLUMN);
}

TEST_F(ConfigWindow, ListsTheDevicesAndMarksTheSavedOneExactly) {
    struct Case {
        const char* saved;
        const char* marked;
    } cases[] = {
        {"serial2", "serial2"},
        {"Serial2", "<none>"},  // the comparison is case-sensitive
        {"serial9", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        SaveFile(c.saved, 2);
        build();
        EXPECT_EQ(listed(), (std::vector<std::string>{"serial1", "serial2", "serial3"}));
        EXPECT_EQ(marked(), c.marked);
        EXPECT_STREQ(Field()->MenuLabel(), c.marked == std::string("<none>") ? "" : c.marked);
        window->Quit();
        window = nullptr;
    }
}

// What the made-up listing shows, and what the menu must list for it.
TEST_F(ConfigWindow, ListsOnlyTheNamesThatCanBeRead) {
    const std::string longest(31, 'p');
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::set<int32> unreadable;
        int32 vanishAfterReads;
        std::vector<std::string> listed;
    } cases[] = {
        {"no devices", {}, {}, -1, {}},
        {"a name that cannot be read is skipped",
         {"serial1", "serial2", "serial3"},
         {1},
         -1,
         {"serial1", "serial3"}},
        {"a device that went away after counting",
         {"serial1", "serial2", "serial3"},
         {2},
         -1,
         {"serial1", "serial2"}},
        {"the count is asked again before every pass",
         {"serial1", "serial2", "serial3"},
         {},
         1,
         {"serial1", "serial2"}},
        {"a name of 31 characters is listed whole", {longest}, {}, -1, {longest}},
        {"a name that does not fit is skipped", {longest + "q", "serial2"}, {}, -1, {"serial2"}},
    };
    configplugin_port_lister = makeMadeUpPorts;
    SaveFile(longest.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MadeUpPorts::names = c.names;
        MadeUpPorts::unreadable = c.unreadable;
        MadeUpPorts::vanishAfterReads = c.vanishAfterReads;
        build();
        EXPECT_EQ(listed(), c.listed);
        window->Quit();
        window = nullptr;
    }
}

TEST_F(ConfigWindow, TurnsOnTheButtonOfTheSavedSpeed) {
    struct Case {
        int fileIndex;
        int row;  // 0 = "115200 bps" ... 4 = "9600 bps"
        data_rate loaded;
    } cases[] = {
        {0, 4, B_9600_BPS},  {1, 3, B_19200_BPS},  {2, 2, B_38400_BPS},
        {3, 1, B_57600_BPS}, {4, 0, B_115200_BPS}, {7, 0, B_115200_BPS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileIndex);
        SaveFile("serial1", c.fileIndex);
        build();
        EXPECT_EQ(radioOn(), c.row);
        EXPECT_EQ(Speed(), c.loaded);  // building never changes the loaded speed
        window->Quit();
        window = nullptr;
    }
}

// Clicks on a shown window, handled on its thread.
TEST_F(ConfigWindow, ASpeedClickSetsTheSpeedAndNotTheFile) {
    SaveFile("serial2", 2);
    const std::string before = readFile(settingsFile);
    build()->Show();
    const data_rate rates[] = {B_115200_BPS, B_57600_BPS, B_38400_BPS, B_19200_BPS, B_9600_BPS};
    for (int row : {4, 0, 3, 1}) {
        SCOPED_TRACE(row);
        clickView(radio(row));
        ASSERT_EQ(window->Sync(), B_OK);
        EXPECT_EQ(Speed(), rates[row]);
        EXPECT_EQ(radioOn(), row);
    }
    EXPECT_EQ(readFile(settingsFile), before);
    // Choosing a port only marks it.
    choosePort(2);
    ASSERT_EQ(window->Sync(), B_OK);
    EXPECT_EQ(marked(), "serial3");
    EXPECT_EQ(port(), "serial2");
    EXPECT_EQ(readFile(settingsFile), before);
}

// A click on "19200 bps" and then a quit request: the window closes and saves nothing; the
// next load brings the saved rate back. The quit request is a code the window does not
// handle itself, so this also shows it reaching BWindow::MessageReceived.
TEST_F(ConfigWindow, AQuitRequestClosesWithoutSaving) {
    SaveFile("serial2", 0);
    const std::string before = readFile(settingsFile);
    build()->Show();
    clickView(radio(3));
    choosePort(2);
    ASSERT_EQ(window->Sync(), B_OK);
    EXPECT_EQ(Speed(), B_19200_BPS);
    window->PostMessage(B_QUIT_REQUESTED);
    expectClosed();
    EXPECT_EQ(readFile(settingsFile), before);
    EXPECT_EQ(port(), "serial2");
    LoadSettingsFromFile();
    EXPECT_EQ(Speed(), B_9600_BPS);
}

TEST_F(ConfigWindow, OkStoresThePortSavesBothAndCloses) {
    SaveFile("serial1", 4);
    build()->Show();
    choosePort(2);
    clickView(radio(4));
    clickView(Ok());
    expectClosed();
    EXPECT_EQ(port(), "serial3");
    EXPECT_EQ(Speed(), B_9600_BPS);
    EXPECT_EQ(readFile(settingsFile), "2 line(s):\nserialport = serial3\nspeed = 0\n");
}

TEST_F(ConfigWindow, OkWithoutAMarkedPortKeepsTheSettingAndStillSaves) {
    struct Case {
        const char* what;
        bool devices;
    } cases[] = {{"the saved port is not listed", true}, {"no devices", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.devices) {
            configplugin_port_lister = makeMadeUpPorts;
            MadeUpPorts::names.clear();
        }
        SaveFile("serial7", 1);
        build()->Show();
        EXPECT_EQ(menu()->FindMarked(), nullptr);
        EXPECT_STREQ(Field()->MenuLabel(), "");
        if (!c.devices) {
            clickView(Field());  // an empty menu does not open
            EXPECT_FALSE(Field()->IsMenuOpen());
        }
        clickView(radio(1));
        clickView(Ok());
        expectClosed();
        EXPECT_EQ(port(), "serial7");
        EXPECT_EQ(readFile(settingsFile), "2 line(s):\nserialport = serial7\nspeed = 3\n");
    }
    // With no settings file, OK writes one with what the load gave.
    ASSERT_EQ(unlink(settingsFile.c_str()), 0);
    build()->Show();
    clickView(Ok());
    expectClosed();
    EXPECT_EQ(readFile(settingsFile), "2 line(s):\nserialport = serial1\nspeed = 4\n");
}

// The host's thread loads and reads the settings (as openCamera does) while the window's
// thread sets the speed and saves: each side holds the settings guard, so the file and the
// globals always hold a whole pair. ThreadSanitizer checks the rest.
TEST_F(ConfigWindow, TheHostsThreadAndTheWindowsThreadKeepApart) {
    SaveFile("serial2", 1);
    build()->Show();
    std::atomic<bool> stop{false};
    std::atomic<int> badPairs{0};
    std::thread host([&] {
        while (!stop) {
            {
                std::lock_guard<std::recursive_mutex> lock(settings_guard());
                LoadSettingsFromFile();
                const std::string port = serialportsetting.String();
                if (port != "serial2" && port != "serial3") ++badPairs;
                if (speed_index_for_rate(speed) < 0) ++badPairs;
            }
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 20; ++round) {
        clickView(radio(round % 5));
        ASSERT_EQ(window->Sync(), B_OK);
    }
    choosePort(2);
    clickView(radio(0));
    clickView(Ok());
    expectClosed();
    stop = true;
    host.join();
    EXPECT_EQ(badPairs, 0);
    const std::string saved = readFile(settingsFile);
    EXPECT_NE(saved.find("serialport = serial3\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("speed = "), std::string::npos) << saved;
}

// A picture of the dialog, kept with the build for a look, and a few pixels checked: the
// panel grey around the box, the chosen speed's mark, the OK button's face.
TEST_F(ConfigWindow, DrawsTheDialog) {
    SaveFile("serial2", 2);
    build()->Show();
    const std::string artifacts = std::string(ZORV_BUILD_DIR) + "/artifacts";
    mkdir(artifacts.c_str(), 0755);
    const std::string picture = artifacts + "/config_window.png";
    ASSERT_EQ(window->SnapshotPNG(picture.c_str()), B_OK);
    clickView(Field());
    ASSERT_TRUE(Field()->IsMenuOpen());
    const std::string withMenu = artifacts + "/config_window_menu.png";
    ASSERT_EQ(window->SnapshotPNG(withMenu.c_str()), B_OK);
    EXPECT_NE(window->SnapshotPNG((dir + "/no/such/dir/x.png").c_str()), B_OK);

    cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), 149);
    EXPECT_EQ(cairo_image_surface_get_height(image), 245);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    auto pixel = [&](BPoint p) {
        const unsigned char* at = data + static_cast<int>(p.y) * stride + static_cast<int>(p.x) * 4;
        return (static_cast<uint32>(at[2]) << 16) | (at[1] << 8) | at[0];
    };
    EXPECT_EQ(pixel(BPoint(2, 2)), 0xd8d8d8u);      // panel
    EXPECT_EQ(pixel(BPoint(146, 120)), 0xd8d8d8u);  // right of the box
    // The mark of "38400 bps" is dark at its centre, that of "9600 bps" light.
    auto markCentre = [&](int row) {
        const BRect r = radio(row)->ConvertToWindow(radio(row)->Bounds());
        return BPoint(r.left + 6, std::floor((r.top + r.bottom) / 2));
    };
    EXPECT_LT(pixel(markCentre(2)) & 0xff, 0x40u);
    EXPECT_GT(pixel(markCentre(4)) & 0xff, 0xc0u);
    const BRect ok = Ok()->ConvertToWindow(Ok()->Bounds());
    EXPECT_NE(pixel(BPoint(ok.left + 10, ok.top + 6)), 0xd8d8d8u);
    // The menu part begins 5 units right of the label's text, as drawn: the button's edge
    // (the first column drawn from the field's top to its bottom, taller than any letter)
    // stands 5 units and the colon's own margin right of the last inked pixel of the label.
    const BRect field = Field()->ConvertToWindow(Field()->Bounds());
    const int top = static_cast<int>(field.top) + 2;
    const int bottom = static_cast<int>(field.bottom) - 2;
    auto drawnTopToBottom = [&](int x) {
        for (int y = top; y <= bottom; ++y)
            if (pixel(BPoint(x, y)) == 0xd8d8d8u) return false;
        return true;
    };
    int edge = -1;
    for (int x = static_cast<int>(field.left); x < static_cast<int>(field.right) && edge < 0; ++x)
        if (drawnTopToBottom(x)) edge = x;
    int inked = -1;
    for (int x = static_cast<int>(field.left); x < edge; ++x)
        for (int y = top; y <= bottom; ++y)
            if ((pixel(BPoint(x, y)) & 0xff) < 0x80) inked = x;
    ASSERT_GT(edge, 0) << "no button in the field";
    EXPECT_EQ(edge - field.left, Field()->Divider());
    EXPECT_GE(edge - inked - 1, 5) << "label ends at " << inked << ", button at " << edge;
    EXPECT_LE(edge - inked - 1, 8) << "label ends at " << inked << ", button at " << edge;
    cairo_surface_destroy(image);
}

}  // namespace
}  // namespace zorv::test
