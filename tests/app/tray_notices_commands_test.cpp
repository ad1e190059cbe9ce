// The controller's tray notices over the real tray icon and a fake shell: the notification for new
// notices, its switch and its click, and the watch going blind across failed passes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/quarn_tray_app.h"
#include "shell/fake_tray_platform.h"
#include "storage/data_folder_fixture.h"
#include "support/controller_fakes.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using namespace quarn::testing;

#define UE "\xC3\xBC"

NoticeItem notice(std::string title) {
    NoticeItem item;
    item.title = std::move(title);
    item.url = "http://127.0.0.1:9/n/" + item.title;
    return item;
}

class TrayNoticesCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        point_every_address_at(store_, "http://127.0.0.1:9/x");
    }

    void start() {
        app_ = std::make_unique<QuarnTrayApp>(fakes_.main_view().tray_icon(shell_).build());
        icon_ = fakes_.icon;
        ASSERT_TRUE(icon_->is_registered());
    }

    // The notifications the shell was asked to show, as (title, text).
    std::vector<std::pair<std::string, std::string>> notifications() const {
        std::vector<std::pair<std::string, std::string>> shown;
        for (const auto& call : shell_.notify_calls) {
            if (call.data.flags & TRAY_NIF_INFO) shown.emplace_back(call.data.info_title, call.data.info_text);
        }
        return shown;
    }

    void changed(std::vector<NoticeItem> notices) {
        app_->items.set(notices);
        app_->last_checked.set("2026-12-15 08:00:00");
        app_->_handle_check_outcome(CheckChanged{std::move(notices)});
    }
    void failed() { app_->_handle_check_outcome(CheckFailed{"HTTP-Status 500 (Internal Server Error) bei http://127.0.0.1:9/x"}); }
    void succeeded() { app_->_handle_check_outcome(CheckUnchanged{"2026-12-15 09:00:00", false}); }

    TestFolders folders_;
    VirtualUiLoop ui_;
    FakeHttp http_;
    MemorySettingsStore store_;
    FakeShell shell_;
    ControllerSeams fakes_{ui_, http_, store_};
    NativeTrayIcon* icon_ = nullptr;
    std::unique_ptr<QuarnTrayApp> app_;
};

TEST_F(TrayNoticesCommandsTest, NewNoticesAreNotifiedOnceWithTheProgramsIcon) {
    store_.reg_set("SoundEnabled", 0, REG_TYPE_DWORD);  // shown with the sound off as well
    start();
    changed({notice("Sturm"), notice("Nebel")});

    ASSERT_EQ(notifications().size(), 1u);
    const FakeShell::NotifyCall& call = shell_.notify_calls.back();
    EXPECT_EQ(call.request, TRAY_NIM_MODIFY);
    EXPECT_EQ(call.data.cb_size, NOTIFYICONDATAW_FULL_SIZE);
    EXPECT_EQ(call.data.flags, TRAY_NIF_INFO);
    EXPECT_EQ(call.data.info_title, "2 neue QUARN-Meldungen");
    EXPECT_EQ(call.data.info_text, "Sturm\nund 1 weitere");
    EXPECT_EQ(call.data.info_flags, TRAY_NIIF_USER | TRAY_NIIF_RESPECT_QUIET_TIME);
    EXPECT_EQ(call.data.balloon_icon, icon_->icons().normal);
    EXPECT_EQ(logged_events("NOTIFY_NEW_NOTICES"), std::vector<std::string>{"NOTIFY_NEW_NOTICES count=2"});

    // A later pass that finds the change still unacknowledged signals it again without a notification;
    // so does a change without new or changed notices.
    app_->_handle_check_outcome(CheckUnchanged{"2026-12-15 09:00:00", true});
    changed({});
    EXPECT_EQ(notifications().size(), 1u);

    // A click on the notification shows the window, which acknowledges.
    ASSERT_TRUE(app_->blinking);
    shell_.send(WM_TRAYICON, TRAY_NIN_BALLOONUSERCLICK);
    icon_->drain_actions();
    EXPECT_FALSE(app_->blinking);
    EXPECT_EQ(logged_events("SHOW_WINDOW start").size(), 1u);
}

TEST_F(TrayNoticesCommandsTest, SwitchedOffNothingIsNotified) {
    store_.reg_set("NotificationsEnabled", 0, REG_TYPE_DWORD);
    store_.reg_set("FailureNoticeAfter", 1, REG_TYPE_DWORD);
    start();
    changed({notice("Sturm")});
    failed();
    succeeded();
    EXPECT_TRUE(notifications().empty());
    EXPECT_TRUE(logged_events("NOTIFY_NEW_NOTICES").empty());
    // The watch itself still works: its log lines and the tooltip follow FailureNoticeAfter alone.
    EXPECT_EQ(logged_events("CHECK_FAILING").size(), 1u);
    EXPECT_EQ(logged_events("CHECK_RECOVERED"), std::vector<std::string>{"CHECK_RECOVERED failures=1"});
    // Neither switch is ever written by the program.
    EXPECT_EQ(store_.reg_get("NotificationsEnabled"), RegistryData(std::uint32_t{0}));
}

TEST_F(TrayNoticesCommandsTest, BlindWatchChangesTheTooltipUntilAPassSucceeds) {
    start();  // FailureNoticeAfter missing: 3
    failed();
    failed();
    EXPECT_TRUE(logged_events("CHECK_FAILING").empty());
    EXPECT_EQ(icon_->tip(), "QUARN Rudad Evuro Lite");
    failed();
    const auto failing = logged_events("CHECK_FAILING");
    ASSERT_EQ(failing.size(), 1u);
    const std::string since = failing[0].substr(std::string_view("CHECK_FAILING since=").size(), 19);
    EXPECT_EQ(failing[0], "CHECK_FAILING since=" + since + " count=3");
    // The tooltip went to the shell with the icon's ordinary data, in the whole structure: the
    // leading part carries no more than 63 units of it.
    const FakeShell::NotifyCall& tip_call = shell_.notify_calls[shell_.notify_calls.size() - 2];
    EXPECT_EQ(tip_call.data.flags, TRAY_NIF_MESSAGE_ICON_TIP);
    EXPECT_EQ(tip_call.data.cb_size, NOTIFYICONDATAW_FULL_SIZE);
    EXPECT_EQ(tip_call.data.tip, "QUARN Rudad Evuro Lite - Pr" UE "fung fehlgeschlagen seit " + since);
    ASSERT_EQ(notifications().size(), 1u);
    EXPECT_EQ(notifications()[0],
              std::make_pair(std::string("QUARN-Seite nicht erreichbar"),
                             "Seit " + since + " sind 3 Pr" UE "fungen fehlgeschlagen.\n"
                             "HTTP-Status 500 (Internal Server Error) bei http://127.0.0.1:9/x"));
    failed();
    EXPECT_EQ(notifications().size(), 1u);

    // A shell restart adds the icon again with the failing tooltip.
    shell_.send(TASKBAR_CREATED);
    icon_->drain_actions();
    EXPECT_EQ(shell_.notify_calls.back().data.tip, icon_->tip());

    changed({notice("Sturm")});
    EXPECT_EQ(logged_events("CHECK_RECOVERED"), std::vector<std::string>{"CHECK_RECOVERED failures=4"});
    EXPECT_EQ(icon_->tip(), "QUARN Rudad Evuro Lite");
    EXPECT_EQ(shell_.notify_calls[shell_.notify_calls.size() - 3].data.cb_size, NOTIFYICONDATAW_BASE_SIZE);
    // The recovery first, then the new notice: the last one shown is the one that stays.
    ASSERT_EQ(notifications().size(), 3u);
    EXPECT_EQ(notifications()[1],
              std::make_pair(std::string("QUARN-Seite wieder erreichbar"), std::string("Letzte Pr" UE "fung: 2026-12-15 08:00:00")));
    EXPECT_EQ(notifications()[2].first, "Neue QUARN-Meldung");
}

}  // namespace
}  // namespace quarn
