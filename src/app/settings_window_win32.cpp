/*
 * Runs the "Einstellungen" window as a plain top-level window with a tab control and six pages.
 * Each page is described as rows of cells; the controls are created once, sized by hand at the
 * window's DPI and shown or hidden as the tab changes. Keys are handled by subclassing every
 * control that takes the focus: Tab, Ctrl+Tab, Ctrl+PageUp/PageDown, Escape, Enter and Alt+letter.
 * fill copies a SettingsForm into the controls and read copies them back; OK and "Übernehmen"
 * check the form and hand it to the commands, and the test and transfer buttons call the other
 * commands. The object keeps itself alive through self_ until WM_NCDESTROY, and each handler that
 * may close the window first takes its own shared_from_this reference.
 */
#include "app/settings_window_win32.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dialogs_win32.h"
#include "common/app_info.h"
#include "common/text.h"
#include "storage/exception_log.h"
#include "storage/paths.h"
#include "win32/errors.h"
#include "win32/gui.h"
#include "win32/wide.h"

namespace quarn {
namespace {

// Byte escapes joined to their neighbouring literals by adjacent-literal concatenation, so every
// German text stays one narrow std::string until add_control or set_text converts it.
#define AE "\xC3\xA4"
#define OE "\xC3\xB6"
#define UE "\xC3\xBC"
#define UE_CAPITAL "\xC3\x9C"
#define AE_CAPITAL "\xC3\x84"
#define ELLIPSIS "\xE2\x80\xA6"

// The tab order: index i is the tab inserted at position i, the Page value i and pages_[i], so
// this list and the Page enum must keep the same order.
constexpr const char* PAGE_NAMES[] = {"Adressen", "Telefon", "Benachrichtigungen", "Filter", "Ruhezeit", "Sichern"};
// Derived from the table (six names), so the loops over tabs and pages and the modular page
// stepping in handle_key follow it.
constexpr int PAGE_COUNT = static_cast<int>(std::size(PAGE_NAMES));
// Unscoped on purpose of indexing: a Page converts to int for pages_, select_page and FieldPlace
// without a cast.
enum Page { addresses, phone, notifications, filter, quiet_time, backup };

// Title of the box that reports the first problem check_settings_form finds; REGISTRY_ERROR_TITLE
// is used when a command fails to write.
constexpr const char* PROBLEM_TITLE = "Ung" UE "ltige Eingabe";
constexpr const char* REGISTRY_ERROR_TITLE = "Registry-Fehler";
// Text colours of the result lines, stored per control in coloured_ and applied in
// WM_CTLCOLORSTATIC; green for a good outcome or a finished transfer, red otherwise.
constexpr COLORREF GOOD_COLOUR = RGB(0x1b, 0x6e, 0x2e);
constexpr COLORREF BAD_COLOUR = RGB(0xb0, 0x1c, 0x1c);

// Pixel metrics at 96 DPI.
constexpr int CLIENT_WIDTH = 580;
// The client size the window opens with, scaled to its DPI; the frame for it also becomes
// min_size_, the smallest size the user can drag it to.
constexpr int CLIENT_HEIGHT = 470;
// The outer margin around the tab control and the bottom buttons; PAGE_PADDING is the inset of the
// page content inside the tab's display area.
constexpr int MARGIN = 10;
constexpr int PAGE_PADDING = 12;
constexpr int ROW_GAP = 8;
// Gap under a label row, smaller than ROW_GAP so that a label sits close to the field below it.
constexpr int LABEL_GAP = 3;
constexpr int CELL_GAP = 8;
constexpr int BUTTON_MIN_WIDTH = 80;
constexpr int BUTTON_PADDING_X = 20;
constexpr int BUTTON_PADDING_Y = 10;
constexpr int EDIT_PADDING_Y = 8;
constexpr int CHECK_PADDING_Y = 4;
// Height given to a combo box's window: for a drop-down list that height includes the open list,
// not only the closed box.
constexpr int COMBO_DROP_HEIGHT = 160;

// label, note and result are static texts that never take the focus; every other kind is created
// with WS_TABSTOP and so is subclassed for the keys.
enum class Kind { label, note, result, edit, password, readonly_edit, lines, combo, check, button };

// Used by focus_order for the Tab order and by press_mnemonic to find the control a label leads
// to.
bool focusable(Kind kind) {
    return kind != Kind::label && kind != Kind::note && kind != Kind::result;
}

// One control of a page row. Labels, notes and results wrap; `column` labels share the width of
// the widest of them on their page, and the control beside them starts at the same place.
struct Cell {
    // Chooses the control class and style in create_controls and the width and height rules in
    // layout_page.
    Kind kind = Kind::label;
    // The label, note or button caption with its "&" mnemonic already set; empty for edit boxes,
    // combo boxes and results, which are filled later.
    std::string text;
    // The control id: a settings_field_id, a SETTINGS_* id or 0 for labels and notes, which
    // add_control creates with id -1 instead.
    int id = 0;
    // A stretching cell takes an equal share of the row width left after the fixed cells and the
    // gaps; a fixed cell is as wide as fixed_width says.
    bool stretch = false;
    // Column labels are fixed-width and never stretch; build_pages' label helper sets stretch to
    // the opposite of column.
    bool column = false;
    int chars = 0;  // fixed width of an edit or combo box in average characters (0: by its text)
    // Set by create_controls and cleared in on_nc_destroy; layout, select_page and the focus code
    // reach the controls through it.
    HWND hwnd = nullptr;
};

struct Row {
    std::vector<Cell> cells;
    // Fill rows also place their controls at the top and at the full row height rather than
    // centred.
    bool fill = false;  // takes a share of the height the page leaves
    int lines = 0;      // results: the height of this many lines at least
    // Space below the row in unscaled pixels; the last row's gap is left out of the height the
    // page needs.
    int gap_after = ROW_GAP;
};

struct PageLayout {
    std::vector<Row> rows;
};

// Where a field is: its page and the label that names it.
struct FieldPlace {
    SettingsField field;
    Page page;
    // Must be unique on its page among labels, buttons and check boxes, since press_mnemonic takes
    // the first match; the bottom "Übernehmen" button uses 'b'.
    char mnemonic;  // the letter underlined in its label (lower case); 0 for none
};

// Every SettingsField that has a label or a reported problem must be listed: place_of dereferences
// the find_if result without a check.
constexpr FieldPlace FIELD_PLACES[] = {
    {SettingsField::list_url, addresses, 'l'},
    {SettingsField::base_url, addresses, 'f'},
    {SettingsField::push_url, phone, 'a'},
    {SettingsField::push_format, phone, 'f'},
    {SettingsField::push_token, phone, 't'},
    {SettingsField::push_priority, phone, 'r'},
    {SettingsField::notifications_enabled, notifications, 'w'},
    {SettingsField::failure_notice_after, notifications, 'f'},
    {SettingsField::sound_enabled, notifications, 's'},
    {SettingsField::read_full_message_enabled, notifications, 'g'},
    {SettingsField::filter_include, filter, 'n'},
    {SettingsField::filter_exclude, filter, 'i'},
    {SettingsField::quiet_hours_start, quiet_time, 'v'},
    {SettingsField::quiet_hours_end, quiet_time, 's'},
    {SettingsField::quiet_hours_hold_push, quiet_time, 'p'},
};

// Linear search over the fifteen entries; the table is small and the call rare.
const FieldPlace& place_of(SettingsField field) {
    return *std::find_if(std::begin(FIELD_PLACES), std::end(FIELD_PLACES),
                         [field](const FieldPlace& place) { return place.field == field; });
}

// `text` for a control that shows "&" as the mark of its mnemonic: every "&" doubled, then one
// put before the first `letter` (ASCII, either case) that starts a word or, failing that, anywhere.
std::string with_mnemonic(std::string_view text, char letter) {
    // First every "&" is doubled, so a literal ampersand in the text shows as itself; for example
    // "A&B" becomes "A&&B".
    std::string escaped;
    for (const char c : text) {
        if (c == '&') escaped += '&';
        escaped += c;
    }
    // Without a letter the text is only escaped; FIELD_PLACES uses 0 for a field without a
    // mnemonic.
    if (letter == 0) return escaped;
    // letter is expected in lower case; ascii_lower makes the match case-insensitive on the text
    // side.
    const auto matches = [letter](char c) { return ascii_lower(c) == letter; };
    std::size_t at = std::string::npos;
    // First pass: the letter at the start of a word (text start, after a space or after a hyphen).
    // For "Push-Adresse:" with 'a' it finds the "A" after the hyphen, giving "Push-&Adresse:".
    for (std::size_t i = 0; i < escaped.size() && at == std::string::npos; ++i) {
        if (matches(escaped[i]) && (i == 0 || escaped[i - 1] == ' ' || escaped[i - 1] == '-')) at = i;
    }
    // Second pass only when no word starts with the letter: its first occurrence anywhere; runs
    // only while at is still npos.
    for (std::size_t i = 0; i < escaped.size() && at == std::string::npos; ++i) {
        if (matches(escaped[i])) at = i;
    }
    // When the letter does not occur at all the label simply has no mnemonic.
    if (at != std::string::npos) escaped.insert(at, 1, '&');
    return escaped;
}

// Check boxes carry their label in their own text, so they pass colon = false; separate labels end
// with ":".
std::string field_label(SettingsField field, bool colon = true) {
    return with_mnemonic(std::string(settings_field_label(field)) + (colon ? ":" : ""), place_of(field).mnemonic);
}

// The letter after the single "&" of a control's text, in lower case; 0 for none.
wchar_t mnemonic_of(const std::wstring& text) {
    // Walks pairs so that a trailing "&" with nothing after it is ignored.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != L'&') continue;
        // "&&" is an escaped ampersand, not a mnemonic: both characters are skipped.
        if (text[i + 1] == L'&') {
            ++i;
            continue;
        }
        // The first single "&" decides; for L"Seite &prüfen" the result is 'p'. Lower case so
        // press_mnemonic can compare it with the lowered key.
        return static_cast<wchar_t>(std::towlower(text[i + 1]));
    }
    return 0;
}

// The standard file dialogs, from comdlg32 loaded at first use (the program links only what every
// start needs).
std::optional<std::filesystem::path> standard_file_dialog(HWND owner, bool save) {
    using FileDialogFn = BOOL(WINAPI*)(LPOPENFILENAMEW);
    // Loaded once per process and kept; if loading fails the static stays null and each later call
    // throws again.
    static const HMODULE comdlg = ::LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (comdlg == nullptr) win32::throw_last_error("LoadLibraryExW(comdlg32.dll)");
    // The double cast goes through a plain function pointer type to turn GetProcAddress's result
    // into the dialog function's type.
    const auto function = reinterpret_cast<FileDialogFn>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(comdlg, save ? "GetSaveFileNameW" : "GetOpenFileNameW")));
    if (function == nullptr) win32::throw_last_error("GetProcAddress");
    // A zero-filled buffer for the chosen path; nMaxFile tells the dialog its size, and the zeros
    // terminate the suggested name copied in below.
    std::wstring file(32768, L'\0');
    if (save) {
        // Only the save dialog suggests a file name; the open dialog starts empty.
        constexpr std::wstring_view suggested = L"quarn-einstellungen.json";
        std::copy(suggested.begin(), suggested.end(), file.begin());
    }
    // Pairs of display text and pattern, each NUL-terminated; the literal's own terminator adds
    // the final NUL that ends the list.
    static constexpr wchar_t FILTER[] = L"Einstellungen (*.json)\0*.json\0Alle Dateien (*.*)\0*.*\0";
    OPENFILENAMEW request{};
    request.lStructSize = sizeof(request);
    request.hwndOwner = owner;
    request.lpstrFilter = FILTER;
    request.lpstrFile = file.data();
    request.nMaxFile = static_cast<DWORD>(file.size());
    // Appended to a typed name that has no extension.
    request.lpstrDefExt = L"json";
    // OFN_NOCHANGEDIR keeps the process's current directory; saving asks before replacing a file,
    // opening requires an existing one.
    request.Flags = OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                    (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    // A false return covers both the user cancelling and a dialog error; either way nothing is
    // chosen.
    if (!function(&request)) return std::nullopt;  // cancelled (or the dialog failed: nothing chosen)
    // Cuts the buffer at the path's terminator so the trailing zeros are not part of the path.
    file.resize(std::wcslen(file.c_str()));
    return std::filesystem::path(file);
}

// Declared before the class because add_control installs it with the object pointer as its
// reference data.
LRESULT CALLBACK control_keys_proc(HWND control, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                   DWORD_PTR ref_data);
// The same id pairs SetWindowSubclass in add_control with RemoveWindowSubclass on the control's
// WM_NCDESTROY.
constexpr UINT_PTR KEYS_SUBCLASS_ID = 7;

// Derives from enable_shared_from_this so message and key handlers can hold a reference while a
// command closes the window.
class Win32SettingsWindow final : public SettingsWindow, public std::enable_shared_from_this<Win32SettingsWindow> {
public:
    // The form is kept as form_ before any control exists; open fills the controls from it later.
    Win32SettingsWindow(SettingsForm form, SettingsWindowCommands commands, SettingsWindowOptions options)
        : form_(std::move(form)), commands_(std::move(commands)), options_(std::move(options)) {
        // Without a handler, exceptions thrown from key handling are logged instead of dropped.
        if (!options_.on_exception) {
            options_.on_exception = [](std::exception_ptr error) { log_tk_callback_exception(std::move(error)); };
        }
        // Tests can replace the file dialog through choose_file; the program gets the standard
        // comdlg32 dialogs.
        if (!options_.choose_file) options_.choose_file = &standard_file_dialog;
    }

    static std::shared_ptr<Win32SettingsWindow> open(HWND owner, const SettingsForm& form,
                                                     SettingsWindowCommands commands, SettingsWindowOptions options);

    // window_ is nulled in on_nc_destroy, so this turns false once the window is destroyed.
    bool is_open() const override { return window_ != nullptr; }
    void bring_to_front() override;
    void show_page_check(const SettingsProbeResult& result) override {
        show_result(SETTINGS_PAGE_RESULT_ID, SETTINGS_CHECK_PAGE_ID, result);
    }
    void show_push_test(const SettingsProbeResult& result) override {
        show_result(SETTINGS_PUSH_RESULT_ID, SETTINGS_PUSH_TEST_ID, result);
    }
    void show_speech_switches(bool sound_enabled, bool read_full_message_enabled) override;

    // Stores the top-level handle; control(), field_control() and every GetDlgItem lookup depend
    // on it.
    void attach(HWND window) { window_ = window; }
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    // The keys of a control with the focus; true when handled (the control does not see them).
    bool handle_key(HWND control, UINT message, WPARAM wparam);
    void report_exception(std::exception_ptr failure) noexcept;
    // The tab control's selection changed, however it was made: its page is shown.
    void on_tab_selected() { select_page(current_page()); }
    HWND tabs() const noexcept { return tabs_; }

private:
    void build_pages();
    void create_controls();
    HWND add_control(const wchar_t* window_class, const std::string& text, DWORD style, DWORD ex_style, int id);
    void make_font();
    void apply_font();
    void layout();
    int layout_page(const PageLayout& page, const RECT& area, HDC dc);
    int scaled(int pixels) const noexcept { return win32::scaled(pixels, dpi_); }
    HWND control(int id) const { return ::GetDlgItem(window_, id); }
    HWND field_control(SettingsField field) const { return control(settings_field_id(field)); }

    void select_page(int page);
    int current_page() const { return static_cast<int>(::SendMessageW(tabs_, TCM_GETCURSEL, 0, 0)); }
    std::vector<HWND> focus_order() const;
    void move_focus(HWND from, bool backwards);
    bool press_mnemonic(wchar_t letter);
    void press(HWND control);

    void fill(const SettingsForm& form);
    SettingsForm read() const;
    std::string text_of(int id) const { return win32::from_wide(win32::window_text(control(id))); }
    void set_text(int id, const std::string& text) { ::SetWindowTextW(control(id), win32::with_crlf(text).c_str()); }
    bool checked(int id) const { return ::SendMessageW(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    void set_checked(int id, bool on) { ::SendMessageW(control(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }

    void on_command(int id);
    // "OK" and "Übernehmen": true when the form was saved.
    bool save();
    void change_push_url();
    void run_probe(int result_id, int button_id, const char* waiting,
                   const std::function<void(const SettingsForm&)>& command);
    void show_result(int result_id, int button_id, const SettingsProbeResult& result);
    void export_settings();
    void import_settings();
    int box(const std::string& title, const std::string& text, UINT type) {
        return show_message_box(window_, title, text, type);
    }
    void on_dpi_changed(unsigned dpi, const RECT& suggested);
    void on_nc_destroy();
    // The colour of the tab control's page as it draws it (white in the current themes, the
    // dialog colour without one), taken from the control itself, and what lies on the page
    // painted in it: labels, check boxes, and the window's own background there.
    void take_page_colour();
    RECT page_area() const;
    void paint_background(HDC dc);

    // Also the source of the form members no control shows; read() starts from a copy of it.
    SettingsForm form_;  // as filled; the stored push address comes from here
    SettingsWindowCommands commands_;
    SettingsWindowOptions options_;
    // Set by open after the window exists and released in on_nc_destroy; while it is held the
    // window owns the object.
    std::shared_ptr<Win32SettingsWindow> self_;  // keeps the object alive while its window exists
    HWND window_ = nullptr;
    HWND tabs_ = nullptr;
    // Every pixel metric goes through scaled() with this DPI; updated on WM_DPICHANGED.
    unsigned dpi_ = 96;
    win32::unique_gdi_object font_;
    // Indexed by Page; built once by build_pages and laid out as a whole, every page at once.
    std::array<PageLayout, PAGE_COUNT> pages_;
    // In creation order OK, "Abbrechen", "Übernehmen"; layout walks it backwards to place them
    // from the right edge.
    std::vector<HWND> bottom_buttons_;
    // True after "Ändern" until the next fill; only then does read() pass the push URL box's text
    // as push_url_edit.
    bool editing_push_url_ = false;
    // The child that had the focus when the window was last deactivated; WM_SETFOCUS returns the
    // focus to it.
    HWND last_focus_ = nullptr;
    // Result controls with the text colour WM_CTLCOLORSTATIC gives them; an entry is removed
    // before its control gets a new, uncoloured text.
    std::vector<std::pair<HWND, COLORREF>> coloured_;
    // The frame for the scaled client size; WM_GETMINMAXINFO keeps the user from shrinking the
    // window below it.
    SIZE min_size_{};
    // CLR_INVALID until take_page_colour has sampled the tab's page; page_brush_ is painted in
    // this colour.
    COLORREF page_colour_ = CLR_INVALID;
    // Empty until sampled; while empty WM_CTLCOLORSTATIC leaves the default colours and
    // paint_background paints only the dialog colour.
    win32::unique_gdi_object page_brush_;
};

LRESULT CALLBACK control_keys_proc(HWND control, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                   DWORD_PTR ref_data) {
    // The object pointer add_control registered; the control only lives while the window does, and
    // the window while self_ holds the object.
    auto* self = reinterpret_cast<Win32SettingsWindow*>(ref_data);
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSCHAR:
        // WM_KEYDOWN carries a virtual key and WM_SYSCHAR an Alt+character; handle_key tells them
        // apart by the message.
        try {
            // Keeps the object alive through a key that closes the window.
            const auto keep = self->shared_from_this();
            // Returning 0 swallows the key so the control never sees it; false falls through to
            // the control's own handling.
            if (self->handle_key(control, message, wparam)) return 0;
        } catch (...) {
            // An exception must not leave the window procedure; it is reported and the key counts
            // as handled.
            self->report_exception(std::current_exception());
            return 0;
        }
        break;
    // The character messages that follow a handled key-down: without swallowing them an edit box
    // would insert a tab or the system would beep.
    case WM_CHAR:
        // Their key-down did the work; an edit control would insert the tab or beep. A multi-line
        // edit keeps its Enter.
        if (wparam == VK_ESCAPE || wparam == L'\t') return 0;
        // Enter reaches only edit boxes with ES_WANTRETURN, which are the multi-line filter lists.
        if (wparam == L'\r' && (::GetWindowLongPtrW(control, GWL_STYLE) & ES_WANTRETURN) == 0) return 0;
        break;
    // Programmatic selection of a tab sends no TCN_SELCHANGE, so the subclass lets the tab control
    // change its selection first and then shows the matching page.
    case TCM_SETCURSEL:
        if (control == self->tabs()) {
            // Its return value, the previous selection, is passed on unchanged to the caller.
            const LRESULT previous = ::DefSubclassProc(control, message, wparam, lparam);
            self->on_tab_selected();
            return previous;
        }
        break;
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(control, &control_keys_proc, id);
        break;
    default:
        break;
    }
    return ::DefSubclassProc(control, message, wparam, lparam);
}

std::shared_ptr<Win32SettingsWindow> Win32SettingsWindow::open(HWND owner, const SettingsForm& form,
                                                               SettingsWindowCommands commands,
                                                               SettingsWindowOptions options) {
    // The window class routes messages to the object through object_window_proc; CreateWindowExW
    // below hands it the object as its creation parameter.
    win32::register_program_window_class(SETTINGS_WINDOW_CLASS, &win32::object_window_proc<Win32SettingsWindow>);
    // Made shared before the window exists so that shared_from_this works in every handler.
    auto window = std::make_shared<Win32SettingsWindow>(form, std::move(commands), std::move(options));
    Win32SettingsWindow& self = *window;
    const std::string title = std::string(APP_NAME) + " - Einstellungen";
    // WS_EX_CONTROLPARENT and WS_CLIPCHILDREN: the frame holds all controls directly, and painting
    // its background skips them.
    const HWND created = ::CreateWindowExW(
        WS_EX_CONTROLPARENT, SETTINGS_WINDOW_CLASS, win32::to_wide(title).c_str(),
        WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner,
        nullptr, ::GetModuleHandleW(nullptr), &self);
    // Here the window was never created, so self_ is still empty and the caller's exception frees
    // the object.
    if (created == nullptr) win32::throw_last_error("CreateWindowExW");
    // From here the window owns the object; destroying the window releases it through
    // on_nc_destroy.
    self.self_ = window;
    // The order matters: the DPI before the font, the page rows before the controls, the controls
    // before the font and the texts, the size before the layout.
    try {
        self.dpi_ = win32::window_dpi(created);
        self.make_font();
        self.build_pages();
        self.create_controls();
        self.apply_font();
        self.fill(form);
        // The frame size that gives the scaled client size at this DPI, borders and caption
        // included.
        const SIZE frame = win32::window_size_for_client(created, self.scaled(CLIENT_WIDTH), self.scaled(CLIENT_HEIGHT),
                                                         self.dpi_);
        self.min_size_ = frame;
        // Never larger than the screen's work area, and wholly on it.
        win32::place_within_work_area(created, frame);
        // Shows the first page's controls; all page controls were created hidden.
        self.select_page(addresses);
        self.layout();
    } catch (...) {
        ::DestroyWindow(created);
        throw;
    }
    ::ShowWindow(created, SW_SHOWNORMAL);
    self.bring_to_front();
    ::SetFocus(self.field_control(SettingsField::list_url));
    ::UpdateWindow(created);
    return window;
}

void Win32SettingsWindow::build_pages() {
    // Builds a control cell for a field; only a check box takes the field's label as its own text,
    // other fields have a separate label cell.
    const auto field = [](SettingsField f, Kind kind, bool stretch = true, int chars = 0) {
        Cell cell{kind, "", settings_field_id(f), stretch, false, chars, nullptr};
        if (kind == Kind::check) cell.text = field_label(f, /*colon=*/false);
        return cell;
    };
    // Labels above a field stretch across the row; column labels sit to the left of their field
    // and share one width.
    const auto label = [](SettingsField f, bool column = false) {
        return Cell{Kind::label, field_label(f), 0, !column, column, 0, nullptr};
    };
    const auto note = [](std::string text, bool stretch = true) {
        return Cell{Kind::note, std::move(text), 0, stretch, false, 0, nullptr};
    };
    const auto button = [](std::string text, int id) { return Cell{Kind::button, std::move(text), id, false, false, 0, nullptr}; };
    const auto result = [](int id) { return Cell{Kind::result, "", id, true, false, 0, nullptr}; };
    // Wraps cells into a row with a chosen gap below it; fill and lines are set on the returned
    // row where needed.
    const auto row = [](std::vector<Cell> cells, int gap_after = ROW_GAP) {
        Row r;
        r.cells = std::move(cells);
        r.gap_after = gap_after;
        return r;
    };

    PageLayout& adressen = pages_[addresses];
    // A label row followed by its field: LABEL_GAP keeps the two close, the field row then has the
    // full ROW_GAP.
    adressen.rows.push_back(row({label(SettingsField::list_url)}, LABEL_GAP));
    adressen.rows.push_back(row({field(SettingsField::list_url, Kind::edit)}));
    adressen.rows.push_back(row({label(SettingsField::base_url)}, LABEL_GAP));
    adressen.rows.push_back(row({field(SettingsField::base_url, Kind::edit)}));
    adressen.rows.push_back(row({note("Beide Adressen beginnen mit http:// oder https://. Die Listen-Seite ist die "
                                      "Seite mit den aktuellen Meldungen; ihre Links werden gegen die Basisadresse "
                                      "aufgel" OE "st.")}, 2 * ROW_GAP));
    adressen.rows.push_back(row({button("Seite &pr" UE "fen", SETTINGS_CHECK_PAGE_ID)}));
    // Three lines are reserved even while empty, so the page does not jump when a result arrives.
    Row page_result = row({result(SETTINGS_PAGE_RESULT_ID)});
    page_result.lines = 3;
    adressen.rows.push_back(page_result);

    PageLayout& telefon = pages_[phone];
    telefon.rows.push_back(row({label(SettingsField::push_url)}, LABEL_GAP));
    // The read-only box shows the stored address as push_url_display_text has it; the button
    // beside it opens the box for a new address.
    telefon.rows.push_back(row({field(SettingsField::push_url, Kind::readonly_edit),
                                button(AE_CAPITAL "&ndern", SETTINGS_CHANGE_PUSH_URL_ID)}, LABEL_GAP));
    telefon.rows.push_back(row({note("Leer: keine Push-Nachrichten. ntfy: https://Server/Thema. Die Adresse bleibt "
                                     "verborgen, bis Sie " AE "ndern w" AE "hlen.")}));
    // Column labels share the width of the widest such label on the page, so the format, token and
    // priority fields start at the same x.
    telefon.rows.push_back(row({label(SettingsField::push_format, true), field(SettingsField::push_format, Kind::combo, false, 16)}));
    telefon.rows.push_back(row({label(SettingsField::push_token, true), field(SettingsField::push_token, Kind::password)}));
    telefon.rows.push_back(row({label(SettingsField::push_priority, true),
                                field(SettingsField::push_priority, Kind::combo, false, 16),
                                note("f" UE "r neue und ge" AE "nderte Meldungen (ntfy)")}, 2 * ROW_GAP));
    telefon.rows.push_back(row({button("Testnachricht &senden", SETTINGS_PUSH_TEST_ID)}));
    Row push_result = row({result(SETTINGS_PUSH_RESULT_ID)});
    push_result.lines = 3;
    telefon.rows.push_back(push_result);

    PageLayout& hinweise = pages_[notifications];
    hinweise.rows.push_back(row({field(SettingsField::notifications_enabled, Kind::check)}));
    // Seven average characters wide plus the edit padding; the note beside it stretches over the
    // rest.
    hinweise.rows.push_back(row({label(SettingsField::failure_notice_after, true),
                                 field(SettingsField::failure_notice_after, Kind::edit, false, 7),
                                 note("(0 = nie)")}, LABEL_GAP));
    hinweise.rows.push_back(row({note("So viele fehlgeschlagene Pr" UE "fungen in Folge melden, dass die QUARN-Seite "
                                      "nicht erreichbar ist.")}, 2 * ROW_GAP));
    hinweise.rows.push_back(row({field(SettingsField::sound_enabled, Kind::check)}));
    hinweise.rows.push_back(row({field(SettingsField::read_full_message_enabled, Kind::check)}));
    hinweise.rows.push_back(row({note("Die beiden Schalter f" UE "r das Vorlesen stehen auch im Men" UE
                                      " des Tray-Symbols.")}));

    PageLayout& filter_page = pages_[filter];
    filter_page.rows.push_back(row({label(SettingsField::filter_include)}, LABEL_GAP));
    // The two filter lists share the height the page leaves over equally.
    Row include = row({field(SettingsField::filter_include, Kind::lines)});
    include.fill = true;
    filter_page.rows.push_back(include);
    filter_page.rows.push_back(row({label(SettingsField::filter_exclude)}, LABEL_GAP));
    Row exclude = row({field(SettingsField::filter_exclude, Kind::lines)});
    exclude.fill = true;
    filter_page.rows.push_back(exclude);
    filter_page.rows.push_back(row({note("Ein Wort oder eine Wendung je Zeile, gesucht in Titel, Kategorie und Text; "
                                         "Gro" "\xC3\x9F" "- und Kleinschreibung z" AE "hlen nicht, \xE2\x80\x9E" "ae\xE2\x80\x9C findet "
                                         "\xE2\x80\x9E" AE "\xE2\x80\x9C. Erste Liste leer: alle Meldungen. Die zweite Liste gewinnt.")}));

    PageLayout& ruhezeit = pages_[quiet_time];
    ruhezeit.rows.push_back(row({label(SettingsField::quiet_hours_start, true),
                                 field(SettingsField::quiet_hours_start, Kind::edit, false, 7),
                                 note("HH:MM, z. B. 22:00")}));
    ruhezeit.rows.push_back(row({label(SettingsField::quiet_hours_end, true),
                                 field(SettingsField::quiet_hours_end, Kind::edit, false, 7),
                                 note("HH:MM, z. B. 06:30")}));
    ruhezeit.rows.push_back(row({field(SettingsField::quiet_hours_hold_push, Kind::check)}));
    ruhezeit.rows.push_back(row({note("In der Ruhezeit wird nichts gesprochen; Pr" UE "fungen, Blinken, Archiv und "
                                      "Push-Nachrichten laufen weiter. Danach wird einmal angesagt, was in der Ruhezeit "
                                      "kam. Beide Felder leer: keine Ruhezeit.")}));

    PageLayout& sichern = pages_[backup];
    sichern.rows.push_back(row({note("Alle Einstellungen in eine Datei sichern oder aus einer gesicherten Datei "
                                     "" UE "bernehmen. Gesichert wird, was gespeichert ist.")}));
    // The only check box that is not a settings field; export_settings reads its state.
    sichern.rows.push_back(row({Cell{Kind::check, "&Adresse und Token mitexportieren", SETTINGS_EXPORT_SECRETS_ID, true,
                                     false, 0, nullptr}}));
    sichern.rows.push_back(row({button("&Exportieren" ELLIPSIS, SETTINGS_EXPORT_ID),
                                button("&Importieren" ELLIPSIS, SETTINGS_IMPORT_ID)}));
    // Two lines for the outcome of an export or import.
    Row transfer_result = row({result(SETTINGS_TRANSFER_RESULT_ID)});
    transfer_result.lines = 2;
    sichern.rows.push_back(transfer_result);
    sichern.rows.push_back(row({note("Die Datei kann weitergegeben werden: Push-Adresse und Token stehen nur darin, "
                                     "wenn das K" AE "stchen angekreuzt ist. Vor dem Importieren wird gezeigt, was sich "
                                     AE "ndert.")}));
}

HWND Win32SettingsWindow::add_control(const wchar_t* window_class, const std::string& text, DWORD style,
                                      DWORD ex_style, int id) {
    // Every control is a direct child of the frame, not of the tab control; the id travels through
    // the HMENU parameter.
    const HWND child = ::CreateWindowExW(ex_style, window_class, win32::to_wide(text).c_str(), WS_CHILD | style, 0, 0,
                                         0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                         ::GetModuleHandleW(nullptr), nullptr);
    if (child == nullptr) win32::throw_last_error("CreateWindowExW");
    // Only controls with WS_TABSTOP are subclassed, which covers every focusable cell, the tab
    // control and the bottom buttons.
    if ((style & WS_TABSTOP) != 0 &&
        !::SetWindowSubclass(child, &control_keys_proc, KEYS_SUBCLASS_ID, reinterpret_cast<DWORD_PTR>(this))) {
        win32::throw_last_error("SetWindowSubclass");
    }
    return child;
}

void Win32SettingsWindow::create_controls() {
    // The only page-level control created visible together with the bottom buttons; the pages'
    // controls wait for select_page.
    tabs_ = add_control(WC_TABCONTROLW, "", WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0, SETTINGS_TABS_ID);
    // Tab i gets PAGE_NAMES[i], matching Page and pages_ by index.
    for (int i = 0; i < PAGE_COUNT; ++i) {
        std::wstring name = win32::to_wide(PAGE_NAMES[i]);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = name.data();
        ::SendMessageW(tabs_, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    for (PageLayout& page : pages_) {
        for (Row& row : page.rows) {
            for (Cell& cell : row.cells) {
                switch (cell.kind) {
                case Kind::label:
                    // Labels keep prefix processing so "&" underlines their mnemonic; notes and
                    // results use SS_NOPREFIX and show "&" as text.
                    cell.hwnd = add_control(L"STATIC", cell.text, SS_LEFT, 0, -1);
                    break;
                case Kind::note:
                    cell.hwnd = add_control(L"STATIC", cell.text, SS_LEFT | SS_NOPREFIX, 0, -1);
                    break;
                case Kind::result:
                    cell.hwnd = add_control(L"STATIC", "", SS_LEFT | SS_NOPREFIX, 0, cell.id);
                    break;
                case Kind::edit:
                case Kind::password:
                case Kind::readonly_edit:
                    // One class for three kinds: the token box hides its text, the push URL box
                    // starts read-only until "Ändern".
                    cell.hwnd = add_control(L"EDIT", "",
                                            WS_TABSTOP | ES_AUTOHSCROLL | (cell.kind == Kind::password ? ES_PASSWORD : 0) |
                                                (cell.kind == Kind::readonly_edit ? ES_READONLY : 0),
                                            WS_EX_CLIENTEDGE, cell.id);
                    break;
                case Kind::lines:
                    // Multi-line with ES_WANTRETURN, so Enter inserts a line break and handle_key
                    // and WM_CHAR let it through.
                    cell.hwnd = add_control(L"EDIT", "",
                                            WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                                            WS_EX_CLIENTEDGE, cell.id);
                    break;
                case Kind::combo:
                    // A drop-down list: the user can only choose the listed entries, not type.
                    cell.hwnd = add_control(WC_COMBOBOXW, "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, cell.id);
                    break;
                case Kind::check:
                    cell.hwnd = add_control(L"BUTTON", cell.text, WS_TABSTOP | BS_AUTOCHECKBOX, 0, cell.id);
                    break;
                case Kind::button:
                    cell.hwnd = add_control(L"BUTTON", cell.text, WS_TABSTOP | BS_PUSHBUTTON, 0, cell.id);
                    break;
                }
            }
        }
    }
    // Index 0 is ntfy and 1 JSON; fill and read map PushFormat to and from exactly these indices.
    const HWND format = field_control(SettingsField::push_format);
    for (const wchar_t* name : {L"ntfy", L"JSON"}) {
        ::SendMessageW(format, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    const HWND priority = field_control(SettingsField::push_priority);
    // Entry i stands for priority i + 1; fill and read rely on that offset.
    for (const char* name : {"1 (sehr niedrig)", "2 (niedrig)", "3 (normal)", "4 (hoch)", "5 (sehr hoch)"}) {
        ::SendMessageW(priority, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win32::to_wide(name).c_str()));
    }
    ::SendMessageW(field_control(SettingsField::filter_include), EM_SETLIMITTEXT, 0, 0);
    ::SendMessageW(field_control(SettingsField::filter_exclude), EM_SETLIMITTEXT, 0, 0);
    bottom_buttons_ = {
        add_control(L"BUTTON", "OK", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDOK),
        add_control(L"BUTTON", "Abbrechen", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, IDCANCEL),
        add_control(L"BUTTON", UE_CAPITAL "&bernehmen", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, SETTINGS_APPLY_ID),
    };
    // The pages' controls lie on the tab control: it goes to the bottom of the order in which
    // siblings are drawn, and its clipping keeps it from painting over them.
    ::SetWindowPos(tabs_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32SettingsWindow::make_font() { font_ = win32::make_font(L"Segoe UI", 9, FW_NORMAL, dpi_); }

void Win32SettingsWindow::apply_font() {
    // Every child, hidden pages included, gets the font; FALSE avoids a redraw per control, one
    // invalidation follows.
    for (HWND child = ::GetWindow(window_, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    }
    // The text in the filter lists keeps a little room from their frame.
    for (const SettingsField f : {SettingsField::filter_include, SettingsField::filter_exclude}) {
        // Three pixels at 96 DPI on each side.
        const auto inner = static_cast<WPARAM>(scaled(3));
        ::SendMessageW(field_control(f), EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(inner, inner));
    }
    ::InvalidateRect(window_, nullptr, TRUE);
}

// The tab control fills the window above the button row; each page's rows run from the top of its
// display area, every row as high as its tallest cell; rows marked `fill` share what is left.
void Win32SettingsWindow::layout() {
    // WM_SIZE can arrive while the window is being created, before the tab control exists.
    if (window_ == nullptr || tabs_ == nullptr) return;
    RECT client{};
    ::GetClientRect(window_, &client);
    // One DC for all text measurement in this layout, released after the pages are placed.
    HDC dc = ::GetDC(window_);
    const int text_height = win32::font_height(dc, font_.get());
    const int button_height = text_height + scaled(BUTTON_PADDING_Y);
    const int margin = scaled(MARGIN);

    // The buttons at the bottom right: "OK", "Abbrechen", "Übernehmen".
    int right = static_cast<int>(client.right) - margin;
    const int buttons_top = static_cast<int>(client.bottom) - margin - button_height;
    for (auto it = bottom_buttons_.rbegin(); it != bottom_buttons_.rend(); ++it) {
        const int width = std::max(scaled(BUTTON_MIN_WIDTH),
                                   static_cast<int>(win32::text_extent(dc, font_.get(), win32::window_text(*it)).cx) + scaled(BUTTON_PADDING_X));
        right -= width;
        ::MoveWindow(*it, right, buttons_top, width, button_height, TRUE);
        right -= scaled(CELL_GAP);
    }
    // Kept at least at the margin so the tab control's height never goes negative on a tiny
    // window.
    const int tabs_bottom = std::max(margin, buttons_top - margin);
    ::MoveWindow(tabs_, margin, margin, std::max(0, static_cast<int>(client.right) - 2 * margin), tabs_bottom - margin,
                 TRUE);
    // The tab's rectangle in its own coordinates; TCM_ADJUSTRECT with FALSE turns it into its
    // display area below the tabs.
    RECT area{0, 0, std::max(0, static_cast<int>(client.right) - 2 * margin), tabs_bottom - margin};
    ::SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    ::OffsetRect(&area, margin, margin);
    ::InflateRect(&area, -scaled(PAGE_PADDING) + scaled(4), -scaled(PAGE_PADDING) + scaled(4));
    // All pages are placed at once, so switching tabs only has to show and hide controls.
    for (const PageLayout& page : pages_) layout_page(page, area, dc);
    ::ReleaseDC(window_, dc);
    // Sampled after the tab control has its new size; the colour of its page can depend on that.
    take_page_colour();
    ::InvalidateRect(window_, nullptr, TRUE);
}

RECT Win32SettingsWindow::page_area() const {
    // The display area in window coordinates, for painting the page colour behind the page's
    // controls.
    RECT area{};
    ::GetClientRect(tabs_, &area);
    ::SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    ::MapWindowPoints(tabs_, window_, reinterpret_cast<POINT*>(&area), 2);
    return area;
}

void Win32SettingsWindow::take_page_colour() {
    RECT client{};
    ::GetClientRect(tabs_, &client);
    // Nothing to sample while the tab control has no size, as before the first layout.
    if (client.right <= 0 || client.bottom <= 0) return;
    COLORREF colour = CLR_INVALID;
    if (HDC screen = ::GetDC(tabs_)) {
        HDC memory = ::CreateCompatibleDC(screen);
        HBITMAP bitmap = ::CreateCompatibleBitmap(screen, client.right, client.bottom);
        if (memory != nullptr && bitmap != nullptr) {
            const HGDIOBJ old = ::SelectObject(memory, bitmap);
            ::SendMessageW(tabs_, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT | PRF_ERASEBKGND);
            RECT area = client;
            ::SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
            // The centre of the display area gives the page colour; corners could hit the border
            // or the tabs.
            colour = ::GetPixel(memory, (area.left + area.right) / 2, (area.top + area.bottom) / 2);
            ::SelectObject(memory, old);
        }
        if (bitmap != nullptr) ::DeleteObject(bitmap);
        if (memory != nullptr) ::DeleteDC(memory);
        ::ReleaseDC(tabs_, screen);
    }
    // If sampling failed the page keeps the dialog colour.
    if (colour == CLR_INVALID) colour = ::GetSysColor(COLOR_BTNFACE);
    // An unchanged colour keeps its brush, so frequent resizing does not create brushes.
    if (colour == page_colour_ && page_brush_) return;
    win32::unique_gdi_object brush(::CreateSolidBrush(colour));
    // When no brush can be made the previous colour and brush stay.
    if (!brush) return;  // the labels keep the dialog colour
    page_colour_ = colour;
    page_brush_ = std::move(brush);
}

void Win32SettingsWindow::paint_background(HDC dc) {
    RECT client{};
    ::GetClientRect(window_, &client);
    ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
    if (page_brush_ && tabs_ != nullptr) {
        const RECT area = page_area();
        ::FillRect(dc, &area, static_cast<HBRUSH>(page_brush_.get()));
    }
}

int Win32SettingsWindow::layout_page(const PageLayout& page, const RECT& area, HDC dc) {
    const HGDIOBJ font = font_.get();
    const int text_height = win32::font_height(dc, font);
    const int char_width = win32::average_char_width(dc, font);
    const int width = std::max(0, static_cast<int>(area.right - area.left));
    // First pass: the widest column label on the page, plus two pixels, is the width every column
    // label gets.
    int column = 0;
    for (const Row& row : page.rows) {
        for (const Cell& cell : row.cells) {
            if (cell.column) {
                column = std::max<int>(column, win32::text_extent(dc, font, win32::window_text(cell.hwnd)).cx + scaled(2));
            }
        }
    }
    // The width a non-stretching cell asks for; a column label uses the shared width whatever its
    // own text.
    const auto fixed_width = [&](const Cell& cell) -> int {
        if (cell.column) return column;
        switch (cell.kind) {
        case Kind::button:
            return std::max(scaled(BUTTON_MIN_WIDTH),
                            static_cast<int>(win32::text_extent(dc, font, win32::window_text(cell.hwnd)).cx) + scaled(BUTTON_PADDING_X));
        case Kind::edit:
        case Kind::password:
        case Kind::readonly_edit:
        case Kind::combo:
            // An edit or combo box of `chars` average characters plus room for its frame: 16
            // characters at an average width of 7 give 112 + 12 = 124 at 96 DPI.
            return cell.chars * char_width + scaled(12);
        default:
            return static_cast<int>(win32::text_extent(dc, font, win32::window_text(cell.hwnd)).cx) + scaled(2);
        }
    };
    // Static texts are measured wrapped at their given width; an empty result still takes one
    // line, and `lines` sets the least height.
    const auto cell_height = [&](const Cell& cell, int cell_width, int lines) -> int {
        switch (cell.kind) {
        case Kind::label:
        case Kind::note:
        case Kind::result: {
            const std::wstring text = win32::window_text(cell.hwnd);
            const int measured = text.empty() ? text_height
                                              : win32::wrapped_text_height(dc, font, text, std::max(1, cell_width));
            return std::max(measured, lines * text_height);
        }
        case Kind::check: return text_height + scaled(CHECK_PADDING_Y);
        case Kind::button: return text_height + scaled(BUTTON_PADDING_Y);
        // A filter list is at least three lines high; a fill row grows it further.
        case Kind::lines: return 3 * text_height + scaled(EDIT_PADDING_Y);
        default: return text_height + scaled(EDIT_PADDING_Y);
        }
    };

    struct Placed {
        HWND hwnd;
        int x;
        int width;
        int height;
        Kind kind;
    };
    std::vector<std::vector<Placed>> placed(page.rows.size());
    std::vector<int> heights(page.rows.size(), 0);
    int needed = 0;
    int fill_rows = 0;
    // Second pass: each row's cells get x and width; stretching cells share what the fixed cells
    // and the gaps leave.
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
        const Row& row = page.rows[r];
        int fixed = 0;
        int stretching = 0;
        for (const Cell& cell : row.cells) {
            if (cell.stretch) {
                ++stretching;
            } else {
                fixed += fixed_width(cell);
            }
        }
        // One gap between each pair of neighbouring cells, so a row of three cells has two.
        const int gaps = scaled(CELL_GAP) * static_cast<int>(row.cells.size() - 1);
        // For example, a row 540 wide with a 100-pixel column label, a 124-pixel combo box and one
        // stretching note at 96 DPI: 540 − 224 − 16 = 300 for the note.
        const int share = stretching > 0 ? std::max(0, (width - fixed - gaps) / stretching) : 0;
        int x = static_cast<int>(area.left);
        for (const Cell& cell : row.cells) {
            // A fixed cell is cut at the page's right edge; a narrow window clips it rather than
            // pushing it out.
            const int w = cell.stretch ? share : std::min(fixed_width(cell), std::max(0, static_cast<int>(area.right) - x));
            const int h = cell_height(cell, w, row.lines);
            placed[r].push_back({cell.hwnd, x, w, h, cell.kind});
            heights[r] = std::max(heights[r], h);
            x += w + scaled(CELL_GAP);
        }
        // The height the rows need with their gaps, without the gap after the last row.
        needed += heights[r] + (r + 1 < page.rows.size() ? scaled(row.gap_after) : 0);
        if (row.fill) ++fill_rows;
    }
    // What the page leaves over is shared by the fill rows: two fill rows and 101 spare pixels
    // give each 50, integer division dropping the rest.
    const int spare = std::max(0, static_cast<int>(area.bottom - area.top) - needed);
    int y = static_cast<int>(area.top);
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
        if (page.rows[r].fill) heights[r] += spare / std::max(1, fill_rows);
        for (const Placed& p : placed[r]) {
            // Short controls sit in the middle of a row that a taller neighbour makes high; a combo
            // box is given the height of its open list.
            const bool full = page.rows[r].fill;
            // A fill row's controls take the whole row height from the top; others keep their own
            // height and are centred vertically.
            const int h = full ? heights[r] : p.height;
            const int top = full ? y : y + (heights[r] - p.height) / 2;
            ::MoveWindow(p.hwnd, p.x, top, p.width, p.kind == Kind::combo ? scaled(COMBO_DROP_HEIGHT) : h, TRUE);
        }
        y += heights[r] + scaled(page.rows[r].gap_after);
    }
    return needed;
}

void Win32SettingsWindow::select_page(int page) {
    // Out-of-range values are ignored, including the -1 TCM_GETCURSEL returns when no tab is
    // selected.
    if (page < 0 || page >= PAGE_COUNT) return;
    // Sent only when the tab differs: the subclass calls on_tab_selected after TCM_SETCURSEL,
    // which calls this again with the tab now equal, so the chain stops.
    if (current_page() != page) ::SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(page), 0);
    for (int i = 0; i < PAGE_COUNT; ++i) {
        for (const Row& row : pages_[static_cast<std::size_t>(i)].rows) {
            // SW_SHOWNA shows the page's controls without activating anything.
            for (const Cell& cell : row.cells) ::ShowWindow(cell.hwnd, i == page ? SW_SHOWNA : SW_HIDE);
        }
    }
    // The focus never stays on a control that went out of sight.
    const HWND focused = ::GetFocus();
    // A focused control that was just hidden would keep taking keystrokes; the focus goes to the
    // tab control instead.
    if (focused != nullptr && focused != tabs_ && ::IsChild(window_, focused) && !::IsWindowVisible(focused)) {
        ::SetFocus(tabs_);
    }
}

std::vector<HWND> Win32SettingsWindow::focus_order() const {
    // Tab order: the tab control, the current page's focusable cells row by row, then the bottom
    // buttons.
    std::vector<HWND> order{tabs_};
    const int page = current_page();
    if (page >= 0 && page < PAGE_COUNT) {
        for (const Row& row : pages_[static_cast<std::size_t>(page)].rows) {
            for (const Cell& cell : row.cells) {
                if (focusable(cell.kind)) order.push_back(cell.hwnd);
            }
        }
    }
    order.insert(order.end(), bottom_buttons_.begin(), bottom_buttons_.end());
    // Hidden and disabled controls are skipped, such as a probe button while its test runs or
    // "Ändern" while the box is open.
    std::erase_if(order, [](HWND c) { return !::IsWindowVisible(c) || !::IsWindowEnabled(c); });
    return order;
}

void Win32SettingsWindow::move_focus(HWND from, bool backwards) {
    const std::vector<HWND> order = focus_order();
    if (order.empty()) return;
    auto at = std::find(order.begin(), order.end(), from);
    // A control not in the order counts as the first position for going back.
    std::size_t index = at == order.end() ? 0 : static_cast<std::size_t>(at - order.begin());
    // Wraps at both ends: with five controls, forward from the fifth reaches the first and
    // backward from the first reaches the fifth; an unknown control forward goes to the first.
    index = backwards ? (index + order.size() - 1) % order.size() : (at == order.end() ? 0 : (index + 1) % order.size());
    const HWND next = order[index];
    ::SetFocus(next);
    // As the dialog manager does: an edit box entered by Tab has its text selected.
    wchar_t name[16] = {};
    ::GetClassNameW(next, name, 16);
    // Multi-line filter lists keep their caret; only single-line edit boxes are selected whole.
    if (::lstrcmpiW(name, L"Edit") == 0 && (::GetWindowLongPtrW(next, GWL_STYLE) & ES_MULTILINE) == 0) {
        ::SendMessageW(next, EM_SETSEL, 0, -1);
    }
}

void Win32SettingsWindow::press(HWND target) {
    // A check box takes the focus first, as a click would give it; BM_CLICK then toggles it and
    // reports BN_CLICKED to the frame.
    const auto style = ::GetWindowLongPtrW(target, GWL_STYLE) & BS_TYPEMASK;
    if (style == BS_AUTOCHECKBOX) ::SetFocus(target);
    ::SendMessageW(target, BM_CLICK, 0, 0);
}

bool Win32SettingsWindow::press_mnemonic(wchar_t letter) {
    letter = static_cast<wchar_t>(std::towlower(letter));
    const int page = current_page();
    std::vector<const Row*> rows;
    // Only the shown page is searched, so a letter used on two pages acts on the current one.
    for (const Row& row : pages_[static_cast<std::size_t>(page)].rows) rows.push_back(&row);
    // A label leads to the first control after it that takes the focus.
    bool take_next = false;
    for (const Row* row : rows) {
        for (const Cell& cell : row->cells) {
            if (take_next && focusable(cell.kind)) {
                ::SetFocus(cell.hwnd);
                if (cell.kind == Kind::edit || cell.kind == Kind::password || cell.kind == Kind::readonly_edit) {
                    ::SendMessageW(cell.hwnd, EM_SETSEL, 0, -1);
                }
                return true;
            }
            // Notes, results and field controls carry no mnemonic of their own and are skipped.
            if (cell.kind != Kind::label && cell.kind != Kind::button && cell.kind != Kind::check) continue;
            if (mnemonic_of(win32::window_text(cell.hwnd)) != letter) continue;
            if (cell.kind == Kind::label) {
                take_next = true;
            } else if ((cell.kind == Kind::button || cell.kind == Kind::check) && ::IsWindowEnabled(cell.hwnd)) {
                press(cell.hwnd);
                return true;
            }
        }
    }
    // The bottom buttons are searched after the page, so a page control with the same letter wins.
    for (const HWND button : bottom_buttons_) {
        if (mnemonic_of(win32::window_text(button)) == letter) {
            press(button);
            return true;
        }
    }
    // false lets the control pass the Alt+letter on to its default handling.
    return false;
}

bool Win32SettingsWindow::handle_key(HWND from, UINT message, WPARAM key) {
    // Alt+letter arrives as WM_SYSCHAR and is matched against the mnemonics.
    if (message == WM_SYSCHAR) return press_mnemonic(static_cast<wchar_t>(key));
    // GetKeyState's high bit, a negative value, means the key is down now.
    const bool control_down = ::GetKeyState(VK_CONTROL) < 0;
    const bool shift_down = ::GetKeyState(VK_SHIFT) < 0;
    wchar_t name[32] = {};
    ::GetClassNameW(from, name, 32);
    // While a combo box's list is open, Escape and Enter belong to the list: they close it instead
    // of the window.
    const bool combo_open = ::lstrcmpiW(name, WC_COMBOBOXW) == 0 && ::SendMessageW(from, CB_GETDROPPEDSTATE, 0, 0) != 0;
    switch (key) {
    case VK_TAB:
        if (control_down) {
            // Ctrl+Tab steps to the next page and Ctrl+Shift+Tab to the previous; adding
            // PAGE_COUNT − 1 steps back without a negative value, so from page 0 it reaches (0 +
            // 5) % 6 = 5.
            select_page((current_page() + (shift_down ? PAGE_COUNT - 1 : 1)) % PAGE_COUNT);
            // The focus goes to the tab control, which stays visible whichever page is shown.
            if (from != tabs_) ::SetFocus(tabs_);
        } else {
            move_focus(from, shift_down);
        }
        return true;
    case VK_PRIOR:
    case VK_NEXT:
        // PageUp and PageDown without Ctrl remain the control's own keys.
        if (!control_down) return false;
        select_page((current_page() + (key == VK_PRIOR ? PAGE_COUNT - 1 : 1)) % PAGE_COUNT);
        if (from != tabs_) ::SetFocus(tabs_);
        return true;
    case VK_ESCAPE:
        if (combo_open) return false;
        ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(control(IDCANCEL)));
        return true;
    case VK_RETURN: {
        if (combo_open) return false;
        const auto style = ::GetWindowLongPtrW(from, GWL_STYLE);
        // An edit box that takes Enter keeps it for a new line.
        if (::lstrcmpiW(name, L"Edit") == 0 && (style & ES_WANTRETURN) != 0) return false;
        const auto type = style & BS_TYPEMASK;
        const bool push_button =
            ::lstrcmpiW(name, L"Button") == 0 && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
        // Enter presses a focused push button by its id; anywhere else, check boxes included, it
        // acts as "OK".
        on_command(push_button ? ::GetDlgCtrlID(from) : IDOK);
        return true;
    }
    default:
        return false;
    }
}

void Win32SettingsWindow::fill(const SettingsForm& form) {
    // The whole form is kept; read() later starts from this copy.
    form_ = form;
    // A new fill drops any address being typed; the stored push URL stays unchanged until "Ändern"
    // is used again.
    form_.push_url_edit.reset();
    editing_push_url_ = false;
    set_text(settings_field_id(SettingsField::list_url), form.list_url);
    set_text(settings_field_id(SettingsField::base_url), form.base_url);
    const HWND push_url = field_control(SettingsField::push_url);
    ::SendMessageW(push_url, EM_SETREADONLY, TRUE, 0);
    set_text(settings_field_id(SettingsField::push_url), push_url_display_text(form_));
    ::EnableWindow(control(SETTINGS_CHANGE_PUSH_URL_ID), TRUE);
    ::SendMessageW(field_control(SettingsField::push_format), CB_SETCURSEL, form.push_format == PushFormat::json ? 1 : 0, 0);
    set_text(settings_field_id(SettingsField::push_token), form.push_token);
    ::SendMessageW(field_control(SettingsField::push_priority), CB_SETCURSEL,
                   static_cast<WPARAM>(std::clamp(form.push_priority, 1, 5) - 1), 0);
    set_checked(settings_field_id(SettingsField::notifications_enabled), form.notifications_enabled);
    set_text(settings_field_id(SettingsField::failure_notice_after), form.failure_notice_after);
    set_checked(settings_field_id(SettingsField::sound_enabled), form.sound_enabled);
    set_checked(settings_field_id(SettingsField::read_full_message_enabled), form.read_full_message_enabled);
    set_text(settings_field_id(SettingsField::filter_include), form.filter_include);
    set_text(settings_field_id(SettingsField::filter_exclude), form.filter_exclude);
    set_text(settings_field_id(SettingsField::quiet_hours_start), form.quiet_hours_start);
    set_text(settings_field_id(SettingsField::quiet_hours_end), form.quiet_hours_end);
    set_checked(settings_field_id(SettingsField::quiet_hours_hold_push), form.quiet_hours_hold_push);
}

SettingsForm Win32SettingsWindow::read() const {
    // Members without a control keep their filled values.
    SettingsForm form = form_;
    form.list_url = text_of(settings_field_id(SettingsField::list_url));
    form.base_url = text_of(settings_field_id(SettingsField::base_url));
    // Only while the box is open for a new address does the text count; otherwise it holds the
    // display text, not an address.
    form.push_url_edit = editing_push_url_ ? std::optional(text_of(settings_field_id(SettingsField::push_url)))
                                           : std::nullopt;
    // Every index but 1, CB_ERR included, reads as ntfy.
    form.push_format = ::SendMessageW(field_control(SettingsField::push_format), CB_GETCURSEL, 0, 0) == 1
                           ? PushFormat::json
                           : PushFormat::ntfy;
    form.push_token = text_of(settings_field_id(SettingsField::push_token));
    const auto priority = ::SendMessageW(field_control(SettingsField::push_priority), CB_GETCURSEL, 0, 0);
    // With no valid selection the filled priority is kept.
    form.push_priority = priority >= 0 && priority < 5 ? static_cast<int>(priority) + 1 : form_.push_priority;
    form.notifications_enabled = checked(settings_field_id(SettingsField::notifications_enabled));
    form.failure_notice_after = text_of(settings_field_id(SettingsField::failure_notice_after));
    form.sound_enabled = checked(settings_field_id(SettingsField::sound_enabled));
    form.read_full_message_enabled = checked(settings_field_id(SettingsField::read_full_message_enabled));
    form.filter_include = text_of(settings_field_id(SettingsField::filter_include));
    form.filter_exclude = text_of(settings_field_id(SettingsField::filter_exclude));
    form.quiet_hours_start = text_of(settings_field_id(SettingsField::quiet_hours_start));
    form.quiet_hours_end = text_of(settings_field_id(SettingsField::quiet_hours_end));
    form.quiet_hours_hold_push = checked(settings_field_id(SettingsField::quiet_hours_hold_push));
    return form;
}

void Win32SettingsWindow::on_command(int id) {
    switch (id) {
    case IDOK:
        // The window closes only when the form passed the checks and was written; otherwise it
        // stays with the input.
        if (save()) ::DestroyWindow(window_);
        break;
    // Closes without saving anything.
    case IDCANCEL:
        ::DestroyWindow(window_);
        break;
    case SETTINGS_APPLY_ID:
        // After a save the window shows the form as stored, the push address masked again; without
        // current_form it refills from its own input.
        if (save()) fill(commands_.current_form ? commands_.current_form() : read());
        break;
    case SETTINGS_CHANGE_PUSH_URL_ID:
        change_push_url();
        break;
    case SETTINGS_CHECK_PAGE_ID:
        run_probe(SETTINGS_PAGE_RESULT_ID, SETTINGS_CHECK_PAGE_ID, "Seite wird gepr" UE "ft" ELLIPSIS,
                  commands_.check_page);
        break;
    case SETTINGS_PUSH_TEST_ID:
        run_probe(SETTINGS_PUSH_RESULT_ID, SETTINGS_PUSH_TEST_ID, "Testnachricht wird gesendet" ELLIPSIS,
                  commands_.send_test_message);
        break;
    case SETTINGS_EXPORT_ID:
        export_settings();
        break;
    case SETTINGS_IMPORT_ID:
        import_settings();
        break;
    default:
        break;
    }
}

bool Win32SettingsWindow::save() {
    const SettingsForm form = read();
    // The form is checked before anything is written; the first problem found is reported.
    if (const std::optional<SettingsFormProblem> problem = check_settings_form(form)) {
        // The field is shown before the box, so that the user sees what the box is about.
        select_page(place_of(problem->field).page);
        const HWND field = field_control(problem->field);
        ::SetFocus(field);
        box(PROBLEM_TITLE, problem->message, MB_OK | MB_ICONWARNING);
        // The box runs its own message loop, during which the window may have been destroyed; no
        // control may be touched then.
        if (window_ == nullptr) return false;
        ::SetFocus(field);
        ::SendMessageW(field, EM_SETSEL, 0, -1);
        return false;
    }
    // An emptied address switches the push messages off: only when the user says so, since "Ändern"
    // always starts from an empty box.
    if (form.push_url_edit && trim(*form.push_url_edit).empty() && !trim(form.push_url).empty()) {
        const int answer = box("Push-Adresse",
                               "Das Feld Push-Adresse ist leer. Die gespeicherte Adresse wird gel" OE
                               "scht, und es werden keine Push-Nachrichten mehr gesendet.\n\nAdresse l" OE "schen?",
                               MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
        if (answer != IDYES) {
            if (window_ != nullptr) {
                select_page(place_of(SettingsField::push_url).page);
                ::SetFocus(field_control(SettingsField::push_url));
            }
            return false;
        }
    }
    // With no apply command the form counts as saved, which closes the window on "OK".
    if (!commands_.apply) return true;
    const SettingsApplyResult result = commands_.apply(form);
    if (!result.ok) {
        // A failed write keeps the window open with the user's input, so OK does not close it.
        box(REGISTRY_ERROR_TITLE, result.message, MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}

void Win32SettingsWindow::change_push_url() {
    // An empty box for the new address: the stored one is never shown in full.
    editing_push_url_ = true;
    // The read-only box becomes editable and is emptied; "Ändern" is disabled until the next fill.
    const HWND field = field_control(SettingsField::push_url);
    ::SendMessageW(field, EM_SETREADONLY, FALSE, 0);
    ::SetWindowTextW(field, L"");
    ::SetFocus(field);
    ::EnableWindow(control(SETTINGS_CHANGE_PUSH_URL_ID), FALSE);
}

void Win32SettingsWindow::run_probe(int result_id, int button_id, const char* waiting,
                                    const std::function<void(const SettingsForm&)>& command) {
    // Without a command the button does nothing and no waiting text appears.
    if (!command) return;
    // The waiting text is shown in the default colour, not the last result's.
    std::erase_if(coloured_, [this, result_id](const auto& entry) { return entry.first == control(result_id); });
    set_text(result_id, waiting);
    // One at a time: the button comes back with the outcome.
    if (::GetFocus() == control(button_id)) move_focus(control(button_id), false);
    ::EnableWindow(control(button_id), FALSE);
    // The test uses the input as it stands, saved or not.
    command(read());
}

void Win32SettingsWindow::show_result(int result_id, int button_id, const SettingsProbeResult& result) {
    // An outcome can arrive after the window has closed; it is then dropped.
    if (window_ == nullptr) return;
    const HWND label = control(result_id);
    std::erase_if(coloured_, [label](const auto& entry) { return entry.first == label; });
    coloured_.emplace_back(label, result.ok ? GOOD_COLOUR : BAD_COLOUR);
    set_text(result_id, result.text);
    ::EnableWindow(control(button_id), TRUE);
    // The new text may need more or fewer lines, so the page is laid out again.
    layout();
}

void Win32SettingsWindow::show_speech_switches(bool sound_enabled, bool read_full_message_enabled) {
    // The switches may change from the tray menu after the window has closed.
    if (window_ == nullptr) return;
    // Only these two boxes change; the rest of the input stays as the user left it.
    set_checked(settings_field_id(SettingsField::sound_enabled), sound_enabled);
    set_checked(settings_field_id(SettingsField::read_full_message_enabled), read_full_message_enabled);
}

void Win32SettingsWindow::export_settings() {
    if (!commands_.export_to) return;
    const std::optional<std::filesystem::path> file = options_.choose_file(window_, /*save=*/true);
    // The dialog runs its own message loop; the window may have been closed meanwhile.
    if (!file || window_ == nullptr) return;
    std::erase_if(coloured_, [this](const auto& entry) { return entry.first == control(SETTINGS_TRANSFER_RESULT_ID); });
    // Exports what is stored, not the window's input; the check box decides whether the secrets go
    // into the file.
    const std::optional<std::string> error = commands_.export_to(*file, checked(SETTINGS_EXPORT_SECRETS_ID));
    // On failure the reason is shown in a box and the result line stays empty.
    if (error) {
        box("Exportieren", "Die Einstellungen konnten nicht gesichert werden:\n" + *error, MB_OK | MB_ICONERROR);
        return;
    }
    coloured_.emplace_back(control(SETTINGS_TRANSFER_RESULT_ID), GOOD_COLOUR);
    set_text(SETTINGS_TRANSFER_RESULT_ID, "Gesichert in " + path_to_utf8(*file));
    layout();
}

void Win32SettingsWindow::import_settings() {
    // Both commands are needed: one reads and describes, the other writes.
    if (!commands_.read_import || !commands_.apply_import) return;
    const std::optional<std::filesystem::path> file = options_.choose_file(window_, /*save=*/false);
    if (!file || window_ == nullptr) return;
    // Reads and checks only; nothing is written before the user agrees.
    const SettingsImport found = commands_.read_import(*file);
    if (!found.ok()) {
        box("Importieren", found.error, MB_OK | MB_ICONERROR);
        return;
    }
    // An acceptable document that would change nothing ends here with a notice.
    if (found.changes.empty()) {
        box("Importieren", "Die Datei enth" AE "lt nichts, was sich " AE "ndern w" UE "rde.", MB_OK | MB_ICONINFORMATION);
        return;
    }
    // Every change on its own line; the names the import leaves out follow in one line.
    std::string question = "Diese Einstellungen werden ge" AE "ndert:\n\n" + join(found.changes, "\n");
    if (!found.not_taken.empty()) question += "\n\nNicht " UE "bernommen: " + join(found.not_taken, ", ");
    question += "\n\nMit OK " UE "bernehmen.";
    // MB_DEFBUTTON2 makes "Abbrechen" the default; the window may also have closed while the box
    // was up.
    if (box("Importieren", question, MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) != IDOK || window_ == nullptr) {
        return;
    }
    // All or nothing: a failure leaves the stored settings as they were and is shown as a registry
    // error.
    const SettingsApplyResult result = commands_.apply_import(found);
    if (!result.ok) {
        box(REGISTRY_ERROR_TITLE, result.message, MB_OK | MB_ICONERROR);
        return;
    }
    // The window then shows the imported values as stored; input not yet saved is replaced.
    if (commands_.current_form) fill(commands_.current_form());
    std::erase_if(coloured_, [this](const auto& entry) { return entry.first == control(SETTINGS_TRANSFER_RESULT_ID); });
    coloured_.emplace_back(control(SETTINGS_TRANSFER_RESULT_ID), GOOD_COLOUR);
    // The count is the number of change lines: three give "3 Einstellung(en) aus …", followed by
    // the file path.
    set_text(SETTINGS_TRANSFER_RESULT_ID, std::to_string(found.changes.size()) + " Einstellung(en) aus " +
                                              path_to_utf8(*file) + " " UE "bernommen.");
    layout();
}

void Win32SettingsWindow::bring_to_front() {
    if (window_ == nullptr) return;
    // A minimised window is restored before it is raised.
    if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
    ::SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    ::SetForegroundWindow(window_);
}

LRESULT Win32SettingsWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_COMMAND:
        // lparam is set only for messages from a control, so menu and accelerator commands are
        // left alone.
        if (lparam != 0 && HIWORD(wparam) == BN_CLICKED) {
            // OK and "Abbrechen" destroy the window, which may release the last other reference;
            // this one keeps the object until on_command returns.
            const auto keep = shared_from_this();
            on_command(LOWORD(wparam));
            return 0;
        }
        break;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lparam);
        // Selection changes made with the mouse or the keyboard on the tabs themselves.
        if (header->hwndFrom == tabs_ && header->code == TCN_SELCHANGE) {
            on_tab_selected();
            return 0;
        }
        break;
    }
    case WM_SIZE:
        // Minimising reports a zero client size; laying out for it would gain nothing.
        if (wparam != SIZE_MINIMIZED) layout();
        return 0;
    case WM_GETMINMAXINFO: {
        // Never smaller than it opened, unless the screen is.
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        // The opening size is the minimum, but never more than the largest size the system allows.
        limits->ptMinTrackSize.x = std::min<LONG>(min_size_.cx, limits->ptMaxTrackSize.x);
        limits->ptMinTrackSize.y = std::min<LONG>(min_size_.cy, limits->ptMaxTrackSize.y);
        return 0;
    }
    // Static texts and check boxes get the page colour as background; result texts also get their
    // colour from coloured_.
    case WM_CTLCOLORSTATIC: {
        // Labels and check boxes lie on the tab's page; a read-only edit box keeps its own look.
        const auto dc = reinterpret_cast<HDC>(wparam);
        const auto child = reinterpret_cast<HWND>(lparam);
        wchar_t name[16] = {};
        ::GetClassNameW(child, name, 16);
        // Read-only edit boxes also send this message; they keep their own look, and without a
        // brush all keep the defaults.
        if (!page_brush_ || ::lstrcmpiW(name, L"Edit") == 0) break;
        for (const auto& [coloured, colour] : coloured_) {
            if (child == coloured) ::SetTextColor(dc, colour);
        }
        ::SetBkColor(dc, page_colour_);
        return reinterpret_cast<LRESULT>(page_brush_.get());
    }
    case WM_ERASEBKGND:
        paint_background(reinterpret_cast<HDC>(wparam));
        // Returning 1 tells the system the background is erased.
        return 1;
    case WM_PRINTCLIENT:
        // Themed check boxes and buttons ask for what lies behind them.
        paint_background(reinterpret_cast<HDC>(wparam));
        return 0;
    case WM_THEMECHANGED:
    case WM_SYSCOLORCHANGE:
        // A new theme or system colours can change the page's colour, so it is sampled again.
        take_page_colour();
        ::InvalidateRect(window_, nullptr, TRUE);
        break;
    case WM_ACTIVATE:
        // The focus comes back to where it was when the window is activated again.
        if (LOWORD(wparam) == WA_INACTIVE) {
            // Records the focused child while the window loses activation.
            const HWND focused = ::GetFocus();
            if (focused != nullptr && ::IsChild(window_, focused)) last_focus_ = focused;
        }
        break;
    case WM_SETFOCUS:
        ::SetFocus(last_focus_ != nullptr && ::IsChild(window_, last_focus_) && ::IsWindowVisible(last_focus_)
                       ? last_focus_
                       : tabs_);
        return 0;
    case WM_CLOSE:
        ::DestroyWindow(window_);
        return 0;
    case WM_DPICHANGED:
        // lparam points to the rectangle the system suggests for the new DPI.
        on_dpi_changed(LOWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
        return 0;
    case WM_NCDESTROY: {
        // Copied first because on_nc_destroy clears window_ and may delete the object.
        const HWND window = window_;
        on_nc_destroy();  // may delete this object: no member may be touched after it
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    default:
        break;
    }
    return ::DefWindowProcW(window_, message, wparam, lparam);
}

void Win32SettingsWindow::report_exception(std::exception_ptr failure) noexcept {
    try {
        // on_exception was set in the constructor, so it is never empty here.
        options_.on_exception(failure);
    } catch (...) {
        // The handler is the last line; nothing is left to tell.
    }
}

void Win32SettingsWindow::on_dpi_changed(unsigned dpi, const RECT& suggested) {
    // A DPI of 0 is treated as 96.
    dpi_ = dpi != 0 ? dpi : 96;
    // The old font is deleted only once no control uses it any more; without a new one the
    // controls keep the old and only the size follows.
    win32::unique_gdi_object fresh = win32::make_font(L"Segoe UI", 9, FW_NORMAL, dpi_);
    // The old font stays in `fresh` until the function ends, after apply_font has given every
    // control the new one.
    std::swap(font_, fresh);
    apply_font();
    // Also the new minimum, so the window can shrink to the new scaled size but no further.
    const SIZE frame = win32::window_size_for_client(window_, scaled(CLIENT_WIDTH), scaled(CLIENT_HEIGHT), dpi_);
    min_size_ = frame;
    ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // The suggestion keeps the old size in pixels of the old DPI; the new one needs its own, within
    // the work area of the screen it is on now.
    win32::place_within_work_area(window_, frame);
    layout();
}

void Win32SettingsWindow::on_nc_destroy() {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    // All handles are nulled, so late calls such as show_result or bring_to_front find the window
    // closed and do nothing.
    window_ = nullptr;
    tabs_ = nullptr;
    last_focus_ = nullptr;
    bottom_buttons_.clear();
    coloured_.clear();
    page_brush_.reset();
    for (PageLayout& page : pages_) {
        for (Row& row : page.rows) {
            for (Cell& cell : row.cells) cell.hwnd = nullptr;
        }
    }
    // The last reference may be this one; the object must not be touched afterwards.
    const std::shared_ptr<Win32SettingsWindow> last = std::move(self_);
}

}  // namespace

// The way in from outside this file: opens the window and hands it out as a SettingsWindow.
std::shared_ptr<SettingsWindow> open_settings_window(HWND owner, const SettingsForm& form,
                                                     SettingsWindowCommands commands, SettingsWindowOptions options) {
    return Win32SettingsWindow::open(owner, form, std::move(commands), std::move(options));
}

}  // namespace quarn
