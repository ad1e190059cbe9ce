/*
 * Shows message boxes and the integer prompt over Win32, and picks who owns them. Each
 * Win32Dialogs call gets an owner from _dialog_parent: the main window while it is viewable, or
 * else a fresh hidden topmost root. The box runs inside _with_dialog_parent, which destroys a
 * temporary root afterwards. The prompt is a dialog template built word by word in memory.
 * prompt_proc reaches its PromptState through DWLP_USER, accepts OK input only through
 * parse_whole_number, and parks any exception in that state for prompt_integer to raise once the
 * dialog has ended. A topmost owner makes the box or prompt topmost as well.
 */
#include "app/dialogs_win32.h"

#include <exception>
#include <limits>
#include <vector>

#include "app/main_window_win32.h"
#include "app/quarn_tray_app.h"
#include "win32/errors.h"
#include "win32/wide.h"

namespace quarn {
namespace {

constexpr wchar_t DIALOG_ROOT_CLASS[] = L"QUARNDavodeTrayLiteDialogRoot";

// False for a null window, so a box without an owner is never made topmost.
bool is_topmost(HWND window) {
    return window != nullptr && (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

void register_dialog_root_class() {
    // Registers the class once per process, and a class that is already registered counts as done.
    // A throwing initializer leaves the static unset, so a failed registration is tried again on
    // the next call.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = DIALOG_ROOT_CLASS;
        if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            win32::throw_last_error("RegisterClassExW");
        }
        return true;
    }();
    (void)registered;
}

// ---- the integer prompt -------------------------------------------------------------------------

constexpr int PROMPT_EDIT_ID = 1001;
constexpr int PROMPT_TEXT_ID = 1002;

// An in-memory dialog template (DLGTEMPLATE and its DLGITEMTEMPLATEs): words, with every item
// starting on a DWORD boundary.
class DialogTemplate {
public:
    // The header words go in DLGTEMPLATE order: style, extended style, item count, position and
    // size, menu, class, title. The point size and face belong there only because the caller
    // passes DS_SETFONT in `style`.
    DialogTemplate(DWORD style, short width, short height, std::wstring_view title, WORD font_points,
                   std::wstring_view font_face) {
        put_dword(style);
        put_dword(0);  // extended style
        // The index of the count word, which add increments for each item it appends.
        count_at_ = words_.size();
        put_word(0);   // number of items, counted as they are added
        put_coordinates(0, 0, width, height);
        put_word(0);  // no menu
        put_word(0);  // the standard dialog class
        put_text(title);
        put_word(font_points);
        put_text(font_face);
    }

    // `atom` names a predefined class: 0x0080 button, 0x0081 edit, 0x0082 static.
    void add(WORD atom, int id, DWORD style, short x, short y, short width, short height, std::wstring_view text) {
        // Each item must start on a DWORD boundary, so an odd number of words gets one padding
        // word; after 13 words the item begins at word 14, byte 28.
        if (words_.size() % 2 != 0) put_word(0);
        put_dword(WS_CHILD | WS_VISIBLE | style);
        put_dword(0);
        put_coordinates(x, y, width, height);
        put_word(static_cast<WORD>(id));
        // 0xFFFF marks the next word as a predefined class atom instead of a class name string.
        put_word(0xFFFF);
        put_word(atom);
        put_text(text);
        put_word(0);  // no creation data
        ++words_[count_at_];
    }

    // The vector's storage is aligned for any scalar, so the template starts on a DWORD boundary.
    const DLGTEMPLATE* get() const noexcept { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void put_word(WORD value) { words_.push_back(value); }
    void put_dword(DWORD value) {
        put_word(LOWORD(value));
        put_word(HIWORD(value));
    }
    void put_coordinates(short x, short y, short width, short height) {
        for (short value : {x, y, width, height}) put_word(static_cast<WORD>(value));
    }
    void put_text(std::wstring_view text) {
        for (wchar_t c : text) put_word(static_cast<WORD>(c));
        put_word(0);
    }

    std::vector<WORD> words_;
    std::size_t count_at_ = 0;
};

constexpr WORD BUTTON_ATOM = 0x0080;
constexpr WORD EDIT_ATOM = 0x0081;
constexpr WORD STATIC_ATOM = 0x0082;

// Lives on prompt_integer's stack for the whole modal run; result is set only by an accepted OK,
// error only by a handler that threw.
struct PromptState {
    std::wstring initial_text;
    std::int64_t minimum;
    std::int64_t maximum;
    std::optional<std::int64_t> result;
    std::exception_ptr error;
};

std::string read_window_text(HWND window) {
    // One more than the reported length, for the terminating NUL; the text is then cut to what
    // GetWindowTextW actually copied, which may be shorter.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return win32::from_wide(text);
}

// Focus plus the whole text selected, so typing replaces the value instead of adding to it.
void select_input(HWND dialog) {
    const HWND edit = ::GetDlgItem(dialog, PROMPT_EDIT_ID);
    ::SetFocus(edit);
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
}

// A refused value leaves the dialog open: the warning is owned by the prompt itself, and the input
// is selected again for correction.
void on_prompt_ok(HWND dialog, PromptState& state) {
    const std::string input = read_window_text(::GetDlgItem(dialog, PROMPT_EDIT_ID));
    if (auto value = parse_whole_number(input, state.minimum, state.maximum)) {
        state.result = value;
        ::EndDialog(dialog, IDOK);
        return;
    }
    show_message_box(dialog, std::string(INTEGER_PROMPT_WARNING_TITLE),
                     integer_prompt_warning(state.minimum, state.maximum), MB_OK | MB_ICONWARNING);
    select_input(dialog);
}

INT_PTR CALLBACK prompt_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
        const auto* state = reinterpret_cast<const PromptState*>(lparam);
        ::SetDlgItemTextW(dialog, PROMPT_EDIT_ID, state->initial_text.c_str());
        // Above other programs' windows when the owner is the hidden one kept on top.
        if (is_topmost(::GetWindow(dialog, GW_OWNER))) {
            ::SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        }
        ::SetForegroundWindow(dialog);
        select_input(dialog);
        return FALSE;  // the focus is set
    }
    auto* state = reinterpret_cast<PromptState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    // Messages before WM_INITDIALOG find no state and, like everything but WM_COMMAND, get the
    // dialog manager's default handling through FALSE.
    if (state == nullptr || message != WM_COMMAND) return FALSE;
    try {
        switch (LOWORD(wparam)) {
        case IDOK:
            on_prompt_ok(dialog, *state);
            return TRUE;
        case IDCANCEL:  // also Escape and the close button
            ::EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    } catch (...) {
        // Not through the dialog manager's frames: the caller raises it once the prompt is gone.
        state->error = std::current_exception();
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
}

}  // namespace

// For instance, minimum 1 and maximum 1440 read "Bitte eine ganze Zahl von 1 bis 1440 eingeben."
std::string integer_prompt_warning(std::int64_t minimum, std::int64_t maximum) {
    return "Bitte eine ganze Zahl von " + std::to_string(minimum) + " bis " + std::to_string(maximum) +
           " eingeben.";
}

// A zero-sized popup; the caller owns the handle through unique_hwnd, and the window goes when it
// does.
win32::unique_hwnd create_dialog_root() {
    register_dialog_root_class();
    // Never shown; WS_EX_TOOLWINDOW keeps it off the taskbar should anything show it.
    win32::unique_hwnd root(::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, DIALOG_ROOT_CLASS,
                                              win32::to_wide(APP_NAME).c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                                              nullptr, ::GetModuleHandleW(nullptr), nullptr));
    if (!root) win32::throw_last_error("CreateWindowExW");
    return root;
}

int show_message_box(HWND owner, const std::string& title, const std::string& text, UINT type) {
    // MB_SETFOREGROUND: a box raised from the tray or a timer would otherwise open behind the
    // active program.
    type |= MB_SETFOREGROUND;
    if (is_topmost(owner)) type |= MB_TOPMOST;
    const int result = ::MessageBoxW(owner, win32::to_wide(text).c_str(), win32::to_wide(title).c_str(), type);
    // MessageBoxW returns 0 only on failure; every button id is non-zero.
    if (result == 0) win32::throw_last_error("MessageBoxW");
    return result;
}

// Blanks are trimmed, one sign is taken, then only digits count. "-0" gives 0 and leading zeros
// are allowed, while "+", "- 5" or "" give no value.
std::optional<std::int64_t> parse_whole_number(std::string_view text, std::int64_t minimum, std::int64_t maximum) {
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Up to 2^63, the magnitude of the smallest 64-bit value; anything larger is in no range.
    constexpr std::uint64_t LIMIT = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, so the magnitude never passes 2^63: magnitude * 10 + digit
        // stays within LIMIT exactly when magnitude is at most (LIMIT - digit) / 10.
        if (magnitude > (LIMIT - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // 2^63 fits only as a negative number: "-9223372036854775808" gives the minimum below, and the
    // same digits without a minus give no value.
    if (magnitude == LIMIT && !negative) return std::nullopt;
    // The minimum is taken directly, because casting 2^63 to int64 before negating it would not
    // fit.
    const std::int64_t value = magnitude == LIMIT ? std::numeric_limits<std::int64_t>::min()
                               : negative        ? -static_cast<std::int64_t>(magnitude)
                                                 : static_cast<std::int64_t>(magnitude);
    if (value < minimum || value > maximum) return std::nullopt;
    return value;
}

std::optional<std::int64_t> prompt_integer(HWND owner, const std::string& title, const std::string& prompt,
                                           std::int64_t initial, std::int64_t minimum, std::int64_t maximum) {
    // Dialog units; "Segoe UI" 9 pt like the rest of the program. The prompt text may wrap to two
    // lines.
    DialogTemplate dialog(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 212, 70,
                          win32::to_wide(title), 9, L"Segoe UI");
    dialog.add(STATIC_ATOM, PROMPT_TEXT_ID, SS_LEFT | SS_NOPREFIX, 7, 7, 198, 18, win32::to_wide(prompt));
    dialog.add(EDIT_ATOM, PROMPT_EDIT_ID, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 7, 28, 198, 13, L"");
    dialog.add(BUTTON_ATOM, IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 101, 49, 50, 14, L"OK");
    dialog.add(BUTTON_ATOM, IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, 155, 49, 50, 14, L"Abbrechen");

    // The edit field starts with `initial` in decimal, not checked against the range; the state is
    // handed to prompt_proc as the dialog's parameter.
    PromptState state{win32::to_wide(std::to_string(initial)), minimum, maximum, std::nullopt, nullptr};
    const INT_PTR result = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.get(), owner, &prompt_proc,
                                                     reinterpret_cast<LPARAM>(&state));
    // -1 means the dialog could not be created at all. A caught handler exception is raised next,
    // before any result is looked at. Only IDOK, which only an accepted value sets, yields a
    // number.
    if (result == -1) win32::throw_last_error("DialogBoxIndirectParamW");
    if (state.error) std::rethrow_exception(state.error);
    return result == IDOK ? state.result : std::nullopt;
}

// Without a viewable main window, each call creates its own hidden root, destroyed when the
// returned DialogParent goes away.
DialogParent Win32Dialogs::_dialog_parent() const {
    if (is_window_viewable(main_window_)) return DialogParent::existing(main_window_);
    return DialogParent::temporary(create_dialog_root());
}

void Win32Dialogs::show_error(const std::string& title, const std::string& text) {
    _with_dialog_parent([&](HWND owner) { show_message_box(owner, title, text, MB_OK | MB_ICONERROR); });
}

void Win32Dialogs::show_warning(const std::string& title, const std::string& text) {
    _with_dialog_parent([&](HWND owner) { show_message_box(owner, title, text, MB_OK | MB_ICONWARNING); });
}

void Win32Dialogs::show_info(const std::string& title, const std::string& text) {
    _with_dialog_parent([&](HWND owner) { show_message_box(owner, title, text, MB_OK | MB_ICONINFORMATION); });
}

// Any answer but Yes gives false.
bool Win32Dialogs::ask_yes_no(const std::string& title, const std::string& text) {
    return _with_dialog_parent(
        [&](HWND owner) { return show_message_box(owner, title, text, MB_YESNO | MB_ICONQUESTION) == IDYES; });
}

std::optional<std::int64_t> Win32Dialogs::ask_integer(const std::string& title, const std::string& prompt,
                                                      std::int64_t initial, std::int64_t minimum,
                                                      std::int64_t maximum) {
    return _with_dialog_parent(
        [&](HWND owner) { return prompt_integer(owner, title, prompt, initial, minimum, maximum); });
}

}  // namespace quarn
