// The controller behind the tray menu: the real tray icon over a fake shell, the real autostart over
// in-memory keys and a private folder. What the menu shows follows the controller's settings and
// the autostart files at each opening; every entry reaches the controller's command; the autostart
// switch reports through the status line or a box; the autostart start-up steps run at construction.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/quarn_tray_app.h"
#include "common/error.h"
#include "shell/autostart.h"
#include "shell/fake_tray_platform.h"
#include "storage/data_folder_fixture.h"
#include "storage/log.h"
#include "support/controller_fakes.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using namespace quarn::testing;
using namespace std::chrono_literals;

// The platform's file steps, with shortcuts written as a small marker file (this platform cannot
// make shell links).
class MarkerShortcutFiles final : public AutostartFiles {
public:
    bool exists(const std::filesystem::path& file) override { return real_->exists(file); }
    void create_directories(const std::filesystem::path& folder) override { real_->create_directories(folder); }
    void copy_file(const std::filesystem::path& source, const std::filesystem::path& target) override {
        real_->copy_file(source, target);
    }
    bool remove_file(const std::filesystem::path& file) override { return real_->remove_file(file); }
    void create_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target) override {
        write_bytes(shortcut, "link to " + path_to_utf8(target));
    }

private:
    std::unique_ptr<AutostartFiles> real_ = make_system_autostart_files();
};

class TrayMenuCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        point_every_address_at(store_, "http://127.0.0.1:9/x");
    }

    // Builds the controller; `with_autostart` false leaves it without autostart places.
    void start(bool with_autostart = true) {
        AppSeams seams = fakes_.dialogs().record_opened_urls().tray_icon(shell_).build();
        if (with_autostart) {
            seams.make_autostart = [this](SettingsStore& settings) {
                AutostartPlaces places;
                places.settings = &settings;
                places.run = std::make_unique<MemorySettingsStore>();
                places.run_approved = std::make_unique<MemorySettingsStore>();
                auto approved = std::make_unique<MemorySettingsStore>();
                startup_folder_approved_ = approved.get();
                places.startup_folder_approved = std::move(approved);
                places.files = std::make_unique<MarkerShortcutFiles>();
                places.appdata = roaming();
                places.executable = folders_.program_dir() / "QUARNDavodeTrayLite.exe";
                return std::make_unique<Autostart>(std::move(places));
            };
        }
        app_ = std::make_unique<QuarnTrayApp>(std::move(seams));
        boxes_ = fakes_.boxes;
        icon_ = fakes_.icon;
    }

    std::filesystem::path roaming() const { return folders_.root() / "Roaming"; }
    std::filesystem::path startup_shortcut() const {
        return roaming() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup" / "QUARN Rodezo Zevov.lnk";
    }

    // A right click on the icon with `id` chosen from the menu (0: dismissed); returns what the
    // menu showed.
    std::vector<FakeShell::MenuAppend> choose(std::uint32_t id) {
        shell_.choose = [id] { return id; };
        shell_.send(WM_TRAYICON, TRAY_WM_RBUTTONUP);
        icon_->drain_actions();
        return shell_.appended;
    }

    static FakeShell::MenuAppend row(const std::vector<FakeShell::MenuAppend>& menu, std::uint32_t id) {
        for (const auto& entry : menu) {
            if (entry.id == id) return entry;
        }
        ADD_FAILURE() << "no entry " << id;
        return {};
    }

    TestFolders folders_;
    VirtualUiLoop ui_;
    FakeHttp http_;
    MemorySettingsStore store_;
    FakeShell shell_;
    ControllerSeams fakes_{ui_, http_, store_};
    NativeTrayIcon* icon_ = nullptr;
    RecordingDialogs* boxes_ = nullptr;
    MemorySettingsStore* startup_folder_approved_ = nullptr;
    std::unique_ptr<QuarnTrayApp> app_;
};

// The pause label and the check marks come from the controller at each opening: its settings, and
// the autostart files and keys as they are at that moment.
TEST_F(TrayMenuCommandsTest, MenuShowsTheControllersStateAtEachOpening) {
    start();
    auto menu = choose(MENU_TOGGLE_PAUSE);
    EXPECT_EQ(row(menu, MENU_TOGGLE_PAUSE).label, "Pausieren");
    EXPECT_EQ(row(menu, MENU_TOGGLE_AUTOSTART).flags, TRAY_MF_STRING);
    EXPECT_EQ(row(menu, MENU_TOGGLE_SOUND).flags, TRAY_MF_STRING | TRAY_MF_CHECKED);
    EXPECT_EQ(row(menu, MENU_TOGGLE_READ_FULL_MESSAGE).flags, TRAY_MF_STRING);
    EXPECT_TRUE(app_->settings.get().paused);
    EXPECT_EQ(app_->status_text.get(), "Pausiert.");

    choose(MENU_TOGGLE_SOUND);
    choose(MENU_TOGGLE_READ_FULL_MESSAGE);
    // Someone else puts the shortcut in place: the menu reads the files, not a stored flag.
    write_bytes(startup_shortcut(), "shortcut");
    menu = choose(0);
    EXPECT_EQ(row(menu, MENU_TOGGLE_PAUSE).label, "Fortsetzen");
    EXPECT_EQ(row(menu, MENU_TOGGLE_AUTOSTART).flags, TRAY_MF_STRING | TRAY_MF_CHECKED);
    EXPECT_EQ(row(menu, MENU_TOGGLE_SOUND).flags, TRAY_MF_STRING);
    EXPECT_EQ(row(menu, MENU_TOGGLE_READ_FULL_MESSAGE).flags, TRAY_MF_STRING | TRAY_MF_CHECKED);

    // Switched off in Windows' own start-up management: no check mark although the file is there.
    startup_folder_approved_->reg_set("QUARN Rodezo Zevov.lnk", RegistryBytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                      REG_TYPE_BINARY);
    EXPECT_EQ(row(choose(0), MENU_TOGGLE_AUTOSTART).flags, TRAY_MF_STRING);
}

// During a reminder series the chosen entry silences the reminders for good, and runs.
TEST_F(TrayMenuCommandsTest, ChosenEntrySilencesTheReminders) {
    start();
    app_->state.change_and_save([](StateDocument& document) {
        document["fingerprint"] = "new list";
        document["acknowledged_fingerprint"] = "old list";
    });
    app_->blinking = true;
    app_->_queue_sound_reminder_if_needed(/*reset=*/true);
    ASSERT_TRUE(app_->_sound_reminder_job.has_value());
    app_->status_text.set("Bereit");
    choose(MENU_STOP_SPEECH);
    EXPECT_EQ(logged_events("SOUND_REMINDER_SUPPRESSED"),
              std::vector<std::string>{"SOUND_REMINDER_SUPPRESSED reason=user_action"});
    EXPECT_EQ(app_->status_text.get(), SPEECH_STOPPED_STATUS);
    EXPECT_TRUE(app_->_sound_reminder_suppressed);
    ui_.advance(3h);
    EXPECT_TRUE(logged_events("SOUND_REMINDER_TICK").empty());
}

// "QUARN-Seite öffnen" reads the address when chosen; "Anzeigen" acknowledges; "Beenden" asks first.
TEST_F(TrayMenuCommandsTest, EntriesReachTheControllersCommands) {
    start();
    store_.reg_set("ListUrl", "http://127.0.0.1:9/changed-later");
    choose(MENU_OPEN_LIST_PAGE);
    EXPECT_EQ(fakes_.opened_urls, std::vector<std::string>{"http://127.0.0.1:9/changed-later"});

    app_->blinking = true;
    choose(MENU_SHOW_WINDOW);
    EXPECT_FALSE(app_->blinking);

    choose(MENU_EXIT);
    EXPECT_EQ(boxes_->shown, std::vector<std::string>{"question|Beenden|QUARN Rudad Evuro beenden?"});
    EXPECT_FALSE(app_->stop_event.is_set());
    boxes_->yes = true;
    choose(MENU_EXIT);
    EXPECT_TRUE(app_->stop_event.is_set());
}

// "Update prüfen" starts a check by hand.
TEST_F(TrayMenuCommandsTest, UpdateEntryChecksByHand) {
    start();
    choose(MENU_CHECK_FOR_UPDATES);
    EXPECT_EQ(app_->status_text.get(), "Update-Pruefung laeuft...");
    EXPECT_EQ(logged_events("UPDATE_CHECK_REQUEST"), std::vector<std::string>{"UPDATE_CHECK_REQUEST manual=True"});
}

// The switch: on and off with their status lines; a failed switch shows the box and leaves the
// status line alone.
TEST_F(TrayMenuCommandsTest, AutostartSwitchReportsItsOutcome) {
    start();
    app_->toggle_autostart();
    EXPECT_EQ(app_->status_text.get(), "Autostart aktiviert.");
    EXPECT_TRUE(std::filesystem::exists(startup_shortcut()));
    EXPECT_EQ(store_.reg_get("AutostartEnabled"), RegistryData(std::int64_t{1}));

    app_->toggle_autostart();
    EXPECT_EQ(app_->status_text.get(), "Autostart deaktiviert.");
    EXPECT_FALSE(std::filesystem::exists(startup_shortcut()));
    EXPECT_EQ(store_.reg_get("AutostartEnabled"), RegistryData(std::int64_t{0}));
    EXPECT_EQ(logged_events("AUTOSTART_TOGGLE"),
              (std::vector<std::string>{"AUTOSTART_TOGGLE enable=True", "AUTOSTART_TOGGLE enable=False"}));

    store_.fail_writes_to("AutostartEnabled");
    app_->status_text.set("Bereit");
    app_->toggle_autostart();
    EXPECT_EQ(app_->status_text.get(), "Bereit");
    EXPECT_EQ(boxes_->shown,
              std::vector<std::string>{"error|Autostart|Der Autostart-Eintrag konnte nicht geaendert werden."});
}

TEST_F(TrayMenuCommandsTest, WithoutAutostartPlacesTheSwitchFails) {
    start(/*with_autostart=*/false);
    EXPECT_EQ(row(choose(MENU_TOGGLE_AUTOSTART), MENU_TOGGLE_AUTOSTART).flags, TRAY_MF_STRING);
    EXPECT_EQ(boxes_->shown,
              std::vector<std::string>{"error|Autostart|Der Autostart-Eintrag konnte nicht geaendert werden."});
}

// The start-up steps run during construction: a saved choice of on brings back a shortcut the user
// deleted, and the setup program's choice is applied once.
TEST_F(TrayMenuCommandsTest, ConstructionRunsTheStartupSteps) {
    store_.reg_set("AutostartEnabled", std::int64_t{1}, REG_TYPE_DWORD);
    start();
    EXPECT_TRUE(std::filesystem::exists(startup_shortcut()));
    EXPECT_EQ(logged_events("AUTOSTART_REPAIRED"),
              std::vector<std::string>{"AUTOSTART_REPAIRED_FROM_SAVED_PREFERENCE"});

    app_.reset();
    store_.reg_set("FirstRunAfterInstall", std::int64_t{1}, REG_TYPE_DWORD);
    store_.reg_set("InstallerAutostartChoice", std::int64_t{0}, REG_TYPE_DWORD);
    start();
    EXPECT_FALSE(std::filesystem::exists(startup_shortcut()));
    EXPECT_FALSE(store_.reg_get("FirstRunAfterInstall").has_value());
    EXPECT_EQ(store_.reg_get("AutostartEnabled"), RegistryData(std::int64_t{0}));
}

}  // namespace
}  // namespace quarn
