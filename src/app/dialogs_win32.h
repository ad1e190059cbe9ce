#pragma once
// Message boxes and the integer prompt over Win32, and the rule for who owns them: the main window
// while it is on screen, otherwise a hidden window kept on top, so that a box raised from the tray
// still shows above other programs. UI thread only.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/main_view.h"
#include "win32/handles.h"

namespace quarn {

// The prompt's own warning after input that is not a whole number from `minimum` to `maximum`.
inline constexpr std::string_view INTEGER_PROMPT_WARNING_TITLE = "Ungültige Eingabe";
std::string integer_prompt_warning(std::int64_t minimum, std::int64_t maximum);

// A new hidden window, always on top, to own a message box while no other window can. Raises
// quarn::Error ("Win32Error") when it cannot be created.
win32::unique_hwnd create_dialog_root();

// The owner of one message box or prompt, and whether it was made just for it. A temporary owner
// is destroyed with this object.
class DialogParent {
public:
    static DialogParent existing(HWND window) noexcept { return DialogParent(window, {}); }
    static DialogParent temporary(win32::unique_hwnd window) noexcept {
        const HWND handle = window.get();
        return DialogParent(handle, std::move(window));
    }

    HWND window() const noexcept { return window_; }
    bool is_temporary() const noexcept { return static_cast<bool>(owned_); }

private:
    DialogParent(HWND window, win32::unique_hwnd owned) noexcept : window_(window), owned_(std::move(owned)) {}

    HWND window_;
    win32::unique_hwnd owned_;
};

// A modal message box owned by `owner` (null for none); `type` as MessageBoxW takes it. It is
// brought to the foreground, and kept on top when its owner is. Returns the button's id; raises
// quarn::Error when the box cannot be shown.
int show_message_box(HWND owner, const std::string& title, const std::string& text, UINT type);

// The integer prompt's reading of its input: decimal digits with an optional sign, blanks around
// them allowed; no value unless it is a whole number from `minimum` to `maximum`.
std::optional<std::int64_t> parse_whole_number(std::string_view text, std::int64_t minimum, std::int64_t maximum);

// The modal integer prompt owned by `owner`: the prompt text, an edit field holding `initial`
// (selected), OK and "Abbrechen". OK with input parse_whole_number refuses shows the warning and
// keeps the prompt open. Returns no value for Cancel; raises quarn::Error when it cannot be shown.
std::optional<std::int64_t> prompt_integer(HWND owner, const std::string& title, const std::string& prompt,
                                           std::int64_t initial, std::int64_t minimum, std::int64_t maximum);

class Win32Dialogs final : public Dialogs {
public:
    // `main_window` is the program's main window, or null while there is none.
    explicit Win32Dialogs(HWND main_window = nullptr) noexcept : main_window_(main_window) {}
    void set_main_window(HWND main_window) noexcept { main_window_ = main_window; }

    // The main window while it is viewable (shown, neither hidden nor minimised); otherwise a new
    // temporary owner from create_dialog_root.
    DialogParent _dialog_parent() const;

    // Calls `callback(owner)` and returns its result; a temporary owner is destroyed afterwards,
    // also when the callback throws.
    template <class Callback>
    decltype(auto) _with_dialog_parent(Callback&& callback) const {
        const DialogParent parent = _dialog_parent();
        return std::forward<Callback>(callback)(parent.window());
    }

    void show_error(const std::string& title, const std::string& text) override;
    void show_warning(const std::string& title, const std::string& text) override;
    void show_info(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    std::optional<std::int64_t> ask_integer(const std::string& title, const std::string& prompt,
                                            std::int64_t initial, std::int64_t minimum,
                                            std::int64_t maximum) override;

private:
    HWND main_window_;
};

}  // namespace quarn
