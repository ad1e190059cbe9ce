/*
 * Builds the program's secondary windows (link notice, version list, log, archive, update offer,
 * download progress) from a list of rows, and runs them. Each Win32SecondaryWindows::show_* method
 * fills a WindowPlan and passes it, with the Shared state, to InfoWindow::open. open creates an
 * owned top-level window, one set of child controls per row, the fonts for its DPI and the layout,
 * then shows it. An InfoWindow keeps itself alive through self_ until WM_NCDESTROY, so a caller's
 * handle may outlive the window and then finds is_open false. Clicks arrive as WM_COMMAND ids from
 * FIRST_ACTION_ID upwards that index actions_, and exceptions from actions go to
 * Shared::on_exception.
 */
#include "app/secondary_windows_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dialogs_win32.h"
#include "common/app_info.h"
#include "storage/exception_log.h"
#include "storage/paths.h"
#include "win32/errors.h"
#include "win32/gui.h"
#include "win32/wide.h"

namespace quarn {

// State common to the controller and every window it opens, held by shared_ptr so windows and
// their action lambdas keep it alive: owner parents each window, commands supply the open_url and
// open_path callbacks, and on_exception receives what actions throw.
struct Win32SecondaryWindows::Shared {
    UiLoop& ui;
    HWND owner;
    SecondaryWindowCommands commands;
    UiExceptionHandler on_exception;
};

namespace {

constexpr wchar_t INFO_WINDOW_CLASS[] = L"QUARNDavodeTrayLiteInfoWindow";
// Action ids are FIRST_ACTION_ID plus the index into actions_, so the first action gets 100 and
// the third 102; run_action ignores ids below this.
constexpr int FIRST_ACTION_ID = 100;
// How long a bring_to_front window stays topmost before the callback scheduled in open clears
// WS_EX_TOPMOST.
constexpr auto ON_TOP_FOR = std::chrono::milliseconds(600);
constexpr COLORREF LINK_COLOUR = RGB(0x06, 0x45, 0xad);

// Pixel metrics at 96 DPI.
constexpr int BUTTON_PADDING_X = 16;
constexpr int BUTTON_PADDING_Y = 10;
constexpr int BUTTON_GAP = 6;
constexpr int TEXT_INNER_MARGIN = 4;
constexpr int PROGRESS_HEIGHT = 18;
// Passed as the marquee animation interval with PBM_SETMARQUEE, both at creation and when
// set_progress returns to marquee.
constexpr UINT MARQUEE_STEP_MS = 12;

// Font indexes both fonts_ and FONT_SPECS in this order, and count sizes fonts_, so FONT_SPECS
// needs one entry per enumerator before count, in the same order.
enum class Font { ui, heading, archive_heading, plain_text, wrapped_text, progress_heading, count };

struct FontSpec {
    const wchar_t* face;
    int points;
    int weight;
};
// make_fonts reads entries 0 to Font::count - 1 of this table.
constexpr FontSpec FONT_SPECS[] = {
    {L"Segoe UI", 9, FW_NORMAL},   // labels, links, buttons
    {L"Segoe UI", 13, FW_BOLD},    // the link windows' heading
    {L"Segoe UI", 12, FW_BOLD},    // the archive's heading
    {L"Consolas", 9, FW_NORMAL},   // plain text without wrapping
    {L"Segoe UI", 10, FW_NORMAL},  // the archive listing and the link windows' text
    {L"Segoe UI", 11, FW_BOLD},    // the download's heading
};

// The kind decides which controls create_controls makes and how layout measures the row; a
// text_area has no height of its own and takes the space left over.
enum class RowKind { heading, paragraph, link, text_area, buttons, progress };

struct Button {
    std::string label;
    std::function<void()> on_click;
    // Right-aligned buttons are placed from the row's right edge leftwards in list order, so the
    // first such button ends up rightmost.
    bool at_right = false;
    int min_chars = 0;  // at least this many average characters wide
    bool closes_window = false;  // destroys the window it sits in, then runs on_click
};

// One row of a window, top to bottom. Margins are at 96 DPI; those of neighbouring rows add up.
struct Row {
    RowKind kind = RowKind::paragraph;
    Font font = Font::ui;
    std::string text;  // heading, paragraph, the link row's label, the text area's first content
    std::string link;  // the link row's address as shown
    std::function<void()> on_link;
    bool wrapped = false;  // text area: wrapped at word boundaries, no horizontal scroll bar
    int margin_x = 0;
    int above = 0;
    int below = 0;
    int wrap_at = 0;  // paragraph: the widest its lines get (0: the row's width)
    COLORREF colour = CLR_INVALID;  // paragraph: its text colour (CLR_INVALID: the system's)
    bool is_status = false;         // paragraph: the one set_status replaces
    // Space between neighbouring buttons of this row at 96 DPI; layout scales it.
    int button_gap = 6;
    std::vector<Button> buttons;
    bool at_bottom = false;  // stacked upwards from the bottom edge
};

struct WindowPlan {
    std::string title;
    int width = 0;   // client area at 96 DPI
    int height = 0;
    bool grow_to_fit = false;  // taller when the rows need it (up to the work area)
    int outer_margin = 0;
    bool bring_to_front = false;  // on top for the first 600 ms
    // After showing: moved to the top of the z-order and made the foreground window.
    bool raise = false;
    bool resizable = true;
    bool close_button_inert = false;  // the frame's close button does nothing
    bool take_focus = false;          // the keyboard focus goes to the window when it opens
    std::vector<Row> rows;
};

// One open window. It owns itself while it is open (until WM_NCDESTROY); the controller may keep a
// handle to it for longer, which then finds it closed.
class InfoWindow final : public TextWindow,
                         public ProgressWindow,
                         public std::enable_shared_from_this<InfoWindow> {
public:
    // Only stores the shared state and plan; the window and its controls come from open, which
    // must be used so that self_ and shared_from_this work.
    InfoWindow(std::shared_ptr<Win32SecondaryWindows::Shared> shared, WindowPlan plan)
        : shared_(std::move(shared)), plan_(std::move(plan)) {}

    static std::shared_ptr<InfoWindow> open(const std::shared_ptr<Win32SecondaryWindows::Shared>& shared,
                                            WindowPlan plan);

    // False once on_nc_destroy has cleared window_; the set_* methods check the same handle and do
    // nothing then.
    bool is_open() const override { return window_ != nullptr; }
    void set_progress(std::optional<double> percent) override;
    void set_status(const std::string& text) override;
    void close() override;
    void set_content(const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;

    // The class's window procedure is win32::object_window_proc<InfoWindow>, and open passes this
    // object as the creation data.
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void report_exception(std::exception_ptr failure) noexcept;
    // keys_ handles Tab and Escape for this window, while its Escape lambda posts WM_CLOSE through
    // window_; both must name the same window.
    void attach(HWND window) {
        window_ = window;
        keys_.window = window;
    }


private:
    // One per row, at the same index as plan_.rows, so apply_fonts and layout pair controls with
    // their rows by index.
    struct RowControls {
        HWND main = nullptr;   // the heading, paragraph, text area, or the link row's label
        HWND link = nullptr;   // the link row's address
        std::vector<HWND> buttons;
    };

    void create_controls();
    HWND add_control(const wchar_t* window_class, const std::string& text, DWORD style, DWORD ex_style, int id);
    int action_id(std::function<void()> action);
    void make_fonts();
    void apply_fonts();
    // Places the rows in the client area; returns the client height the rows need.
    int layout(bool place = true);
    int scaled(int pixels) const noexcept { return win32::scaled(pixels, dpi_); }
    HGDIOBJ font(Font which) const noexcept { return fonts_[static_cast<std::size_t>(which)].get(); }
    void run_action(int id);
    void on_dpi_changed(unsigned dpi, const RECT& suggested);
    void on_nc_destroy();

    std::shared_ptr<Win32SecondaryWindows::Shared> shared_;
    WindowPlan plan_;
    std::shared_ptr<InfoWindow> self_;  // keeps the object alive while its window exists
    HWND window_ = nullptr;
    unsigned dpi_ = 96;
    // Must have one entry per row; layout returns 0 when the sizes differ, as after on_nc_destroy.
    std::vector<RowControls> controls_;
    // The link labels: WM_SETCURSOR gives them the hand cursor and WM_CTLCOLORSTATIC the link
    // colour.
    std::vector<HWND> links_;
    std::vector<HWND> paragraphs_;
    // Paragraphs with their own text colour, matched by handle in WM_CTLCOLORSTATIC.
    std::vector<std::pair<HWND, COLORREF>> coloured_;
    HWND status_ = nullptr;
    HWND progress_ = nullptr;
    // Starts true because create_controls makes the bar with PBS_MARQUEE already running.
    bool indeterminate_ = true;  // the bar runs without a position
    HWND text_area_ = nullptr;
    // Indexed by control id minus FIRST_ACTION_ID; only grows, so an id keeps naming the same
    // action.
    std::vector<std::function<void()>> actions_;
    // Tab between the controls; Escape closes the window.
    win32::DialogKeys keys_{nullptr, [this] {
                                if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
                            }};
    // GDI fonts for the current DPI, replaced in on_dpi_changed and released in on_nc_destroy
    // after the children are gone.
    std::array<win32::unique_gdi_object, static_cast<std::size_t>(Font::count)> fonts_;
};

// Creates the window, then fonts, controls and sizes, shows it and returns the object; on failure
// the half-built window is destroyed and the exception passed on.
std::shared_ptr<InfoWindow> InfoWindow::open(const std::shared_ptr<Win32SecondaryWindows::Shared>& shared,
                                             WindowPlan plan) {
    // Registers the class with the object window procedure before CreateWindowExW needs it.
    win32::register_program_window_class(INFO_WINDOW_CLASS, &win32::object_window_proc<InfoWindow>);
    auto window = std::make_shared<InfoWindow>(shared, std::move(plan));
    InfoWindow& self = *window;
    // Topmost from the start when bring_to_front is set, so it opens above other programs.
    const DWORD ex_style = self.plan_.bring_to_front ? WS_EX_TOPMOST : 0;
    // Owned by the main window: shown also while that is hidden, destroyed with it.
    const HWND created = ::CreateWindowExW(ex_style, INFO_WINDOW_CLASS, win32::to_wide(self.plan_.title).c_str(),
                                           (self.plan_.resizable ? WS_OVERLAPPEDWINDOW
                                                                 : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU) |
                                               WS_CLIPCHILDREN,
                                           CW_USEDEFAULT, CW_USEDEFAULT,
                                           CW_USEDEFAULT, CW_USEDEFAULT, shared->owner, nullptr,
                                           ::GetModuleHandleW(nullptr), &self);
    // On failure self_ is still empty, so the object is freed when window goes out of scope.
    if (created == nullptr) win32::throw_last_error("CreateWindowExW");
    // From here the window owns the object until WM_NCDESTROY, even if the caller drops the
    // returned pointer.
    self.self_ = window;
    try {
        // The DPI of the monitor the window was created on; fonts and every scaled metric follow
        // it.
        self.dpi_ = win32::window_dpi(created);
        self.make_fonts();
        self.create_controls();
        self.apply_fonts();
        int client_height = self.scaled(self.plan_.height);
        const int client_width = self.scaled(self.plan_.width);
        // Sized for the plan's client area first, because layout(false) reads the client rectangle
        // and needs the real width to measure wrapped paragraphs.
        SIZE frame = win32::window_size_for_client(created, client_width, client_height, self.dpi_);
        ::SetWindowPos(created, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // grow_to_fit only enlarges: a need below the plan's height leaves the frame as it is.
        if (self.plan_.grow_to_fit) {
            const int needed = self.layout(/*place=*/false);
            if (needed > client_height) {
                // Only the frame size changes here; place_within_work_area applies it and keeps
                // the window on screen.
                frame = win32::window_size_for_client(created, client_width, needed, self.dpi_);
            }
        }
        // Never larger than the screen's work area, and wholly on it.
        win32::place_within_work_area(created, frame);
        // The final placement in whatever client area remains after clipping to the work area; a
        // paragraph that no longer fits is shortened here.
        self.layout();
    } catch (...) {
        ::DestroyWindow(created);
        // DestroyWindow above sent WM_NCDESTROY, which released self_, so only the local window
        // pointer keeps the object until the rethrow leaves.
        throw;
    }
    ::ShowWindow(created, SW_SHOWNORMAL);
    // raise moves the window above others and makes it foreground.
    if (self.plan_.raise) {
        ::SetWindowPos(created, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ::SetForegroundWindow(created);
    }
    // WM_SETFOCUS then passes the focus on to the text area when there is one.
    if (self.plan_.take_focus) ::SetFocus(created);
    // Drawn now, before whatever the caller starts next keeps the loop busy.
    ::UpdateWindow(created);
    // Only the topmost flag is timed; the window stays open.
    if (self.plan_.bring_to_front) {
        // Above other programs once; from then on it stacks like any window.
        shared->ui.schedule(ON_TOP_FOR, [weak = std::weak_ptr<InfoWindow>(window)] {
            // Skips a window closed before the timer fired, whose object may still be held by a
            // caller.
            if (const auto still = weak.lock(); still && still->window_ != nullptr) {
                ::SetWindowPos(still->window_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            }
        });
    }
    // Callers may discard this pointer; self_ keeps the object while the window exists.
    return window;
}

// Appends the action and returns its id: the first call gives 100, the second 101.
int InfoWindow::action_id(std::function<void()> action) {
    actions_.push_back(std::move(action));
    return FIRST_ACTION_ID + static_cast<int>(actions_.size()) - 1;
}

// Children start at zero size; layout gives them their positions.
HWND InfoWindow::add_control(const wchar_t* window_class, const std::string& text, DWORD style, DWORD ex_style,
                             int id) {
    const HWND child = ::CreateWindowExW(ex_style, window_class, win32::to_wide(text).c_str(),
                                         WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window_,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                         ::GetModuleHandleW(nullptr), nullptr);
    if (child == nullptr) win32::throw_last_error("CreateWindowExW");
    // Only tab-stop controls (buttons and text areas) take part in Tab and Escape handling through
    // keys_.
    if ((style & WS_TABSTOP) != 0) win32::handle_dialog_keys(child, &keys_);
    return child;
}

// Creates one RowControls per row, in row order, so controls_[i] belongs to plan_.rows[i]; every
// row adds an entry, even one without controls.
void InfoWindow::create_controls() {
    // Labels take no prefix characters: paths and addresses may hold "&".
    constexpr DWORD LABEL = SS_LEFT | SS_NOPREFIX;
    for (Row& row : plan_.rows) {
        RowControls made;
        switch (row.kind) {
        case RowKind::heading:
            // A heading too narrow for its text ends in an ellipsis.
            made.main = add_control(L"STATIC", row.text, LABEL | SS_ENDELLIPSIS, 0, 0);
            break;
        case RowKind::paragraph:
            // A read-only edit without a frame: it reads like a label, its text can be selected and
            // copied (the checksum, the paths), and it scrolls when a small screen cuts it short.
            made.main = add_control(L"EDIT", "", ES_MULTILINE | ES_READONLY | WS_VSCROLL, 0, 0);
            ::SetWindowTextW(made.main, win32::with_crlf(row.text).c_str());
            ::ShowScrollBar(made.main, SB_VERT, FALSE);
            paragraphs_.push_back(made.main);
            if (row.colour != CLR_INVALID) coloured_.emplace_back(made.main, row.colour);
            // With several status rows, the last one is the one set_status writes.
            if (row.is_status) status_ = made.main;
            break;
        case RowKind::progress:
            // Running until the download knows its size.
            made.main = add_control(PROGRESS_CLASSW, "", PBS_MARQUEE, 0, 0);
            ::SendMessageW(made.main, PBM_SETRANGE32, 0, 100);
            ::SendMessageW(made.main, PBM_SETMARQUEE, TRUE, MARQUEE_STEP_MS);
            progress_ = made.main;
            break;
        case RowKind::link:
            // The label carries its own ": "; layout measures the same string to size it.
            made.main = add_control(L"STATIC", row.text + ": ", LABEL | SS_LEFTNOWORDWRAP, 0, 0);
            // SS_NOTIFY makes the label send STN_CLICKED with its action id, which handle_message
            // routes to run_action; a long address is shortened with an ellipsis in the middle.
            made.link = add_control(L"STATIC", row.link, LABEL | SS_NOTIFY | SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS, 0,
                                    action_id(row.on_link));
            links_.push_back(made.link);
            break;
        case RowKind::text_area: {
            DWORD style = WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL;
            // Without wrapping, long lines scroll sideways instead.
            if (!row.wrapped) style |= WS_HSCROLL | ES_AUTOHSCROLL;
            made.main = add_control(L"EDIT", "", style, WS_EX_CLIENTEDGE, 0);
            // Room for a whole log: the default limit is about 32,000 characters.
            ::SendMessageW(made.main, EM_SETLIMITTEXT, 0, 0);
            text_area_ = made.main;
            break;
        }
        case RowKind::buttons:
            for (const Button& button : row.buttons) {
                std::function<void()> action = button.on_click;
                // A closing button destroys the window before its own action; run_action holds the
                // object meanwhile and calls a copy of this lambda, so the captured then outlives
                // the window.
                if (button.closes_window) {
                    action = [this, then = button.on_click] {
                        ::DestroyWindow(window_);
                        if (then) then();
                    };
                }
                made.buttons.push_back(
                    add_control(L"BUTTON", button.label, WS_TABSTOP | BS_PUSHBUTTON, 0, action_id(std::move(action))));
            }
            break;
        }
        controls_.push_back(std::move(made));
    }
    // Contents are set in a second pass, once text_area_ exists, so set_content's selection and
    // scrolling to the start apply.
    for (const Row& row : plan_.rows) {
        if (row.kind == RowKind::text_area) set_content(row.text);
    }
}

// Reads dpi_, so the DPI must be set first; a failing make_font throws to the caller (open
// destroys the window, on_dpi_changed keeps the old fonts).
void InfoWindow::make_fonts() {
    for (std::size_t i = 0; i < fonts_.size(); ++i) {
        fonts_[i] = win32::make_font(FONT_SPECS[i].face, FONT_SPECS[i].points, FONT_SPECS[i].weight, dpi_);
    }
}

// Link and button rows always use the UI font whatever row.font says; other rows use their own
// font. TRUE asks each control to redraw.
void InfoWindow::apply_fonts() {
    for (std::size_t i = 0; i < plan_.rows.size(); ++i) {
        const Row& row = plan_.rows[i];
        const RowControls& made = controls_[i];
        const HGDIOBJ main_font = row.kind == RowKind::link || row.kind == RowKind::buttons ? font(Font::ui)
                                                                                           : font(row.font);
        if (made.main != nullptr) ::SendMessageW(made.main, WM_SETFONT, reinterpret_cast<WPARAM>(main_font), TRUE);
        if (made.link != nullptr) {
            ::SendMessageW(made.link, WM_SETFONT, reinterpret_cast<WPARAM>(font(Font::ui)), TRUE);
        }
        for (const HWND button : made.buttons) {
            ::SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font(Font::ui)), TRUE);
        }
    }
    if (text_area_ != nullptr) {
        // The text area's left and right inner margin, scaled from TEXT_INNER_MARGIN.
        const WPARAM inner = static_cast<WPARAM>(scaled(TEXT_INNER_MARGIN));
        ::SendMessageW(text_area_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(inner, inner));
    }
    // Flush with the heading and the links, and wrapped where the measure says.
    for (const HWND paragraph : paragraphs_) {
        ::SendMessageW(paragraph, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(0, 0));
    }
}

// Rows from the top down to the text area, the rows after it from the bottom edge up, the text area
// taking what is left between them. A window without a text area whose rows do not fit (a small
// screen at a high DPI) shortens its tallest paragraph, which then scrolls.
int InfoWindow::layout(bool place) {
    // Returns 0 before the window exists or after on_nc_destroy has cleared controls_.
    if (window_ == nullptr || controls_.size() != plan_.rows.size()) return 0;
    RECT client{};
    ::GetClientRect(window_, &client);
    const int outer = scaled(plan_.outer_margin);
    // The width inside both outer margins, clamped at 0 for a very narrow window.
    const int width = std::max(0, static_cast<int>(client.right) - 2 * outer);

    HDC dc = ::GetDC(window_);
    const int ui_height = win32::font_height(dc, font(Font::ui));
    // Buttons are one UI line tall plus the vertical padding.
    const int button_height = ui_height + scaled(BUTTON_PADDING_Y);
    const int char_width = win32::average_char_width(dc, font(Font::ui));
    // row_width removes the row's margin on both sides; text_width also caps a paragraph at
    // wrap_at. At 96 DPI in show_link_window: 680 minus 2 x 14 gives 652, and wrap_at caps the
    // body at 630.
    auto row_width = [&](const Row& row) { return std::max(0, width - 2 * scaled(row.margin_x)); };
    auto text_width = [&](const Row& row) {
        return row.wrap_at > 0 ? std::min(scaled(row.wrap_at), row_width(row)) : row_width(row);
    };

    // First pass measures every row; the text area's height stays 0, so only its margins count
    // towards needed.
    std::vector<int> heights(plan_.rows.size(), 0);
    // Index of the text area, or rows.size() when there is none; with several, the last one wins.
    std::size_t fill = plan_.rows.size();
    // needed starts with both outer margins and adds each row's above, height and below.
    int needed = 2 * outer;
    for (std::size_t i = 0; i < plan_.rows.size(); ++i) {
        const Row& row = plan_.rows[i];
        switch (row.kind) {
        case RowKind::heading: heights[i] = win32::font_height(dc, font(row.font)); break;
        case RowKind::paragraph:
            // A little slack: the edit control's line breaks may differ by a pixel from the measure.
            heights[i] = win32::wrapped_text_height(dc, font(row.font), win32::to_wide(row.text), text_width(row)) +
                         scaled(2);
            break;
        case RowKind::link: heights[i] = ui_height; break;
        case RowKind::buttons: heights[i] = button_height; break;
        case RowKind::progress: heights[i] = scaled(PROGRESS_HEIGHT); break;
        case RowKind::text_area: fill = i; break;
        }
        needed += scaled(row.above) + heights[i] + scaled(row.below);
    }
    // Kept before any shortening, so open's grow_to_fit sees the full height the rows want.
    const int needed_unshortened = needed;

    // Only when placing and only without a text area; a text area absorbs any shortfall itself.
    if (place && fill == plan_.rows.size()) {
        std::size_t tallest = plan_.rows.size();
        for (std::size_t i = 0; i < plan_.rows.size(); ++i) {
            // Finds the tallest paragraph; among equal heights the first one stays.
            if (plan_.rows[i].kind == RowKind::paragraph && (tallest == plan_.rows.size() || heights[i] > heights[tallest])) {
                tallest = i;
            }
        }
        const int overflow = needed - static_cast<int>(client.bottom);
        for (std::size_t i = 0; i < plan_.rows.size(); ++i) {
            if (plan_.rows[i].kind != RowKind::paragraph) continue;
            const bool shorten = i == tallest && overflow > 0;
            // Shortened by the overflow, but never below three UI lines: with 40 pixels over, a
            // 200-pixel paragraph becomes 160; with a 16-pixel UI line its floor is 48.
            if (shorten) heights[i] = std::max(3 * ui_height, heights[i] - overflow);
            ::ShowScrollBar(controls_[i].main, SB_VERT, shorten ? TRUE : FALSE);
        }
    }

    // All children move in one batch; 32 is only the initial size of the batch.
    HDWP batch = place ? ::BeginDeferWindowPos(32) : nullptr;
    // Does nothing when only measuring; negative sizes become 0. If DeferWindowPos fails it
    // returns null, and this and every later child fall back to SetWindowPos.
    auto put = [&batch, place](HWND child, int x, int y, int w, int h) {
        if (!place || child == nullptr) return;
        const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
        if (batch != nullptr) batch = ::DeferWindowPos(batch, child, nullptr, x, y, std::max(0, w), std::max(0, h), flags);
        if (batch == nullptr) ::SetWindowPos(child, nullptr, x, y, std::max(0, w), std::max(0, h), flags);
    };
    auto place_row = [&](std::size_t i, int top) {
        const Row& row = plan_.rows[i];
        const RowControls& made = controls_[i];
        const int x = outer + scaled(row.margin_x);
        const int h = heights[i];
        switch (row.kind) {
        case RowKind::heading:
        case RowKind::paragraph:
            put(made.main, x, top, text_width(row), h);
            break;
        case RowKind::link: {
            // The label's text extent plus one scaled pixel; the address starts right after it and
            // takes the rest of the row.
            const int label_width =
                win32::text_extent(dc, font(Font::ui), win32::to_wide(row.text + ": ")).cx + scaled(1);
            put(made.main, x, top, std::min(label_width, row_width(row)), h);
            put(made.link, x + label_width, top, row_width(row) - label_width, h);
            break;
        }
        case RowKind::buttons: {
            int left = x;
            int right = x + row_width(row);
            for (std::size_t b = 0; b < row.buttons.size(); ++b) {
                const Button& button = row.buttons[b];
                const int label_width = win32::text_extent(dc, font(Font::ui), win32::to_wide(button.label)).cx;
                // The wider of the label and min_chars average characters, plus padding; at 96 DPI
                // a 60-pixel label with min_chars 14 and 7-pixel characters gets 98 + 16 = 114.
                const int w = std::max(label_width, button.min_chars * char_width) + scaled(BUTTON_PADDING_X);
                if (button.at_right) {
                    right -= w;
                    put(made.buttons[b], right, top, w, h);
                    right -= scaled(row.button_gap);
                } else {
                    put(made.buttons[b], left, top, w, h);
                    left += w + scaled(row.button_gap);
                }
            }
            break;
        }
        case RowKind::progress:
            put(made.main, x, top, row_width(row), h);
            break;
        // The text area is placed after the other rows, when the space left is known.
        case RowKind::text_area:
            break;
        }
    };

    int y = outer;
    std::size_t i = 0;
    // The rows above stop at the text area or at the first at_bottom row.
    for (; i < plan_.rows.size() && i != fill && !plan_.rows[i].at_bottom; ++i) {
        y += scaled(plan_.rows[i].above);
        place_row(i, y);
        y += heights[i] + scaled(plan_.rows[i].below);
    }
    int bottom = static_cast<int>(client.bottom) - outer;
    // With a text area, the rows after it are stacked from the bottom; without one, every row from
    // the first at_bottom row on is, whether or not it is marked at_bottom.
    const std::size_t first_bottom = fill < plan_.rows.size() ? fill + 1 : i;
    // Walks backwards, so the last row sits against the bottom edge.
    for (std::size_t j = plan_.rows.size(); j-- > first_bottom;) {
        bottom -= scaled(plan_.rows[j].below) + heights[j];
        place_row(j, bottom);
        bottom -= scaled(plan_.rows[j].above);
    }
    if (fill < plan_.rows.size()) {
        const Row& row = plan_.rows[fill];
        const int top = y + scaled(row.above);
        // Fills from below the top rows to above the bottom rows; a negative height from a too
        // small window becomes 0 in put.
        put(controls_[fill].main, outer + scaled(row.margin_x), top, row_width(row), bottom - scaled(row.below) - top);
    }
    ::ReleaseDC(window_, dc);
    // The measuring DC is released before the batched moves are applied.
    if (batch != nullptr) ::EndDeferWindowPos(batch);
    return needed_unshortened;
}

LRESULT InfoWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_COMMAND:
        // Buttons send BN_CLICKED and link labels STN_CLICKED; a non-zero lparam means the message
        // came from a control, not a menu or accelerator.
        if ((HIWORD(wparam) == BN_CLICKED || HIWORD(wparam) == STN_CLICKED) && lparam != 0) {
            run_action(LOWORD(wparam));
            return 0;
        }
        break;
    case WM_SIZE:
        // A minimised window is not laid out; its rows return to place on restore.
        if (wparam != SIZE_MINIMIZED) layout();
        return 0;
    case WM_SETCURSOR:
        // wparam is the window under the cursor.
        if (std::find(links_.begin(), links_.end(), reinterpret_cast<HWND>(wparam)) != links_.end()) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
        break;
    // Sent for static controls and also for read-only edits, so the paragraphs and the text area
    // arrive here too.
    case WM_CTLCOLORSTATIC: {
        const auto dc = reinterpret_cast<HDC>(wparam);
        const auto control = reinterpret_cast<HWND>(lparam);
        // Links get the link colour on the dialog face background.
        if (std::find(links_.begin(), links_.end(), control) != links_.end()) {
            ::SetTextColor(dc, LINK_COLOUR);
            ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        for (const auto& [coloured, colour] : coloured_) {
            if (control == coloured) {
                ::SetTextColor(dc, colour);
                ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
                return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
            }
        }
        if (control == text_area_) {
            // A read-only edit paints like a label; the text keeps the look of a text area.
            ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
            ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
        }
        break;
    }
    case WM_CLOSE:
        // Swallows WM_CLOSE, so neither the frame's close button nor Escape closes the window;
        // close() and closing buttons call DestroyWindow directly and still end it.
        if (plan_.close_button_inert) return 0;
        break;
    case WM_DPICHANGED:
        // LOWORD of wparam holds the new DPI, lparam points at the suggested window rectangle.
        on_dpi_changed(LOWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
        return 0;
    case WM_SETFOCUS:
        // Focus given to the window passes on to the text area, if any.
        if (text_area_ != nullptr) ::SetFocus(text_area_);
        return 0;
    case WM_NCDESTROY: {
        // Copied first: on_nc_destroy clears window_ and may free this object.
        const HWND window = window_;
        on_nc_destroy();  // may delete this object: no member may be touched after it
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    default:
        break;
    }
    // Default processing; for WM_CLOSE that destroys the window.
    return ::DefWindowProcW(window_, message, wparam, lparam);
}

void InfoWindow::run_action(int id) {
    const int index = id - FIRST_ACTION_ID;
    // Ids outside actions_ are ignored.
    if (index < 0 || index >= static_cast<int>(actions_.size())) return;
    // Keeps this object alive through an action that closes the window.
    const std::shared_ptr<InfoWindow> keep = shared_from_this();
    // A copy, so the action stays valid while it runs even if it closes the window.
    const std::function<void()> action = actions_[static_cast<std::size_t>(index)];
    // A button without on_click and without closes_window has an empty action and does nothing.
    if (!action) return;
    try {
        // Nothing thrown leaves the window procedure; failures go to the shared handler.
        action();
    } catch (...) {
        report_exception(std::current_exception());
    }
}

// noexcept: anything the handler itself throws is swallowed.
void InfoWindow::report_exception(std::exception_ptr failure) noexcept {
    try {
        shared_->on_exception(failure);
    } catch (...) {
        // The handler is the last line; nothing is left to tell.
    }
}

// A DPI of 0 is taken as 96.
void InfoWindow::on_dpi_changed(unsigned dpi, const RECT& suggested) {
    dpi_ = dpi != 0 ? dpi : 96;
    // The old fonts stay alive until this method returns, after apply_fonts has given the controls
    // the new ones, so no control is left using a deleted font.
    auto old_fonts = std::move(fonts_);
    try {
        make_fonts();
    } catch (...) {
        // If the new fonts cannot be made, the old ones go back into fonts_ and are applied again,
        // while sizes still follow the new DPI.
        fonts_ = std::move(old_fonts);  // the controls keep their fonts; only the size follows
    }
    apply_fonts();
    ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Laid out once more, whether or not the suggested rectangle changed the size.
    layout();
}

// Runs last in the window's life: clears GWLP_USERDATA, dropping the window's link to this object,
// and nulls every handle so calls on a caller's pointer do nothing.
void InfoWindow::on_nc_destroy() {
    const HWND window = window_;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    window_ = nullptr;
    text_area_ = nullptr;
    links_.clear();
    paragraphs_.clear();
    coloured_.clear();
    status_ = nullptr;
    progress_ = nullptr;
    controls_.clear();
    // Fonts are released here, once the child controls using them are destroyed.
    for (auto& f : fonts_) f.reset();
    // The last reference may be this one; the object must not be touched afterwards.
    const std::shared_ptr<InfoWindow> last = std::move(self_);
}


// Does nothing when the window is closed or has no text area.
void InfoWindow::set_content(const std::string& text) {
    if (window_ == nullptr || text_area_ == nullptr) return;
    ::SetWindowTextW(text_area_, win32::with_crlf(text).c_str());
    // From the start, nothing selected.
    ::SendMessageW(text_area_, EM_SETSEL, 0, 0);
    ::SendMessageW(text_area_, WM_VSCROLL, SB_TOP, 0);
    ::SendMessageW(text_area_, WM_HSCROLL, SB_LEFT, 0);
    ::SendMessageW(text_area_, EM_SCROLLCARET, 0, 0);
}

// A value switches the bar from marquee to a position once; nullopt switches it back. Values are
// clamped and truncated: 120.5 gives 100, -3 gives 0, 42.7 gives 42.
void InfoWindow::set_progress(std::optional<double> percent) {
    if (window_ == nullptr || progress_ == nullptr) return;
    const auto style = ::GetWindowLongPtrW(progress_, GWL_STYLE);
    if (percent) {
        if (indeterminate_) {
            ::SendMessageW(progress_, PBM_SETMARQUEE, FALSE, 0);
            ::SetWindowLongPtrW(progress_, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
            indeterminate_ = false;
        }
        const double clamped = std::clamp(*percent, 0.0, 100.0);
        ::SendMessageW(progress_, PBM_SETPOS, static_cast<WPARAM>(clamped), 0);
    } else if (!indeterminate_) {
        ::SetWindowLongPtrW(progress_, GWL_STYLE, style | PBS_MARQUEE);
        ::SendMessageW(progress_, PBM_SETMARQUEE, TRUE, MARQUEE_STEP_MS);
        indeterminate_ = true;
    }
}

// Does nothing when the window is closed or has no status paragraph.
void InfoWindow::set_status(const std::string& text) {
    if (window_ != nullptr && status_ != nullptr) ::SetWindowTextW(status_, win32::with_crlf(text).c_str());
}

// Destroying runs WM_NCDESTROY and releases self_; unlike WM_CLOSE this ignores
// close_button_inert. Later calls do nothing.
void InfoWindow::close() {
    if (window_ != nullptr) ::DestroyWindow(window_);
}

// A closed window falls back to a dialog owned by the main window; otherwise the box is owned by
// this window. Only IDYES answers true.
bool InfoWindow::ask_yes_no(const std::string& title, const std::string& text) {
    if (window_ == nullptr) return Win32Dialogs(shared_->owner).ask_yes_no(title, text);
    return show_message_box(window_, title, text, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Like ask_yes_no: owned by the main window once this one is closed.
void InfoWindow::show_error(const std::string& title, const std::string& text) {
    if (window_ == nullptr) return Win32Dialogs(shared_->owner).show_error(title, text);
    show_message_box(window_, title, text, MB_OK | MB_ICONERROR);
}

}  // namespace

// A missing exception handler is replaced by one that logs, so report_exception always has
// something to call.
Win32SecondaryWindows::Win32SecondaryWindows(UiLoop& ui, HWND owner, SecondaryWindowCommands commands,
                                             UiExceptionHandler on_exception)
    : shared_(std::make_shared<Shared>(Shared{
          ui, owner, std::move(commands),
          on_exception ? std::move(on_exception)
                       : UiExceptionHandler([](std::exception_ptr error) { log_tk_callback_exception(std::move(error)); })})) {}

// Open windows hold Shared through their own shared_ptr, so it outlives the controller while any
// window is open.
Win32SecondaryWindows::~Win32SecondaryWindows() = default;

namespace {

// Every other field keeps Row's defaults: no margins, no wrap limit, system colour.
Row make_row(RowKind kind, Font font = Font::ui, std::string text = {}, std::string link = {}) {
    Row row;
    row.kind = kind;
    row.font = font;
    row.text = std::move(text);
    row.link = std::move(link);
    return row;
}

Button make_button(std::string label, std::function<void()> on_click) {
    Button button;
    button.label = std::move(label);
    button.on_click = std::move(on_click);
    return button;
}

// At the right edge, closes its window, and has no further action.
Button close_button(int min_chars = 0) {
    Button button = make_button("Schliessen", {});
    button.at_right = true;
    button.min_chars = min_chars;
    button.closes_window = true;
    return button;
}

}  // namespace

// A notice with heading, body, optional details and links, and a close button stacked from the
// bottom; the window object is not returned and lives until closed.
void Win32SecondaryWindows::show_link_window(const LinkWindowContent& content) {
    WindowPlan plan;
    plan.title = content.title;
    plan.width = 680;
    plan.height = 430;
    plan.grow_to_fit = true;
    plan.outer_margin = 14;
    plan.bring_to_front = true;
    plan.raise = true;
    Row heading = make_row(RowKind::heading, Font::heading, content.title);
    heading.below = 8;
    plan.rows.push_back(heading);
    Row body = make_row(RowKind::paragraph, Font::ui, content.body);
    body.wrap_at = 630;
    body.below = 10;
    plan.rows.push_back(body);
    if (!content.details.empty()) {
        // A copy of body, so the details keep its wrap_at of 630 and below of 10.
        Row details = body;
        details.text = content.details;
        plan.rows.push_back(details);
    }
    // The links area keeps 4 above and 10 below it; each row 2 above and 2 below.
    for (std::size_t i = 0; i < content.links.size(); ++i) {
        const LinkRow& link = content.links[i];
        Row row = make_row(RowKind::link, Font::ui, link.label, link.url);
        // The command is looked up when clicked; without open_url a click does nothing.
        row.on_link = [shared = shared_, url = link.url] {
            if (shared->commands.open_url) shared->commands.open_url(url);
        };
        // With three links the above values are 6, 2, 2 and the below values 2, 2, 12; a single
        // link gets 6 above and 12 below.
        row.above = 2 + (i == 0 ? 4 : 0);
        row.below = 2 + (i + 1 == content.links.size() ? 10 : 0);
        plan.rows.push_back(row);
    }
    Row buttons = make_row(RowKind::buttons);
    buttons.buttons.push_back(close_button(14));
    buttons.at_bottom = true;
    plan.rows.push_back(buttons);
    InfoWindow::open(shared_, std::move(plan));
}

// No outer margin: the rows inset themselves by margin_x. The text area fills between the link row
// and the button row, and the returned TextWindow lets the caller replace its text through
// set_content.
std::shared_ptr<TextWindow> Win32SecondaryWindows::show_versions_window(const std::string& url,
                                                                        const std::string& initial_text) {
    WindowPlan plan;
    plan.title = std::string(APP_NAME) + " - Versionsliste";
    plan.width = 900;
    plan.height = 620;
    plan.bring_to_front = true;
    plan.raise = true;
    Row link = make_row(RowKind::link, Font::ui, "Online-Versionsseite", url);
    // One lambda serves both the link row and the open button.
    const auto open = [shared = shared_, url] {
        if (shared->commands.open_url) shared->commands.open_url(url);
    };
    link.on_link = open;
    link.margin_x = 10;
    link.above = 10;
    link.below = 6;
    plan.rows.push_back(link);
    Row text = make_row(RowKind::text_area, Font::plain_text, initial_text);
    text.margin_x = 10;
    text.below = 8;
    plan.rows.push_back(text);
    Row buttons = make_row(RowKind::buttons);
    // The open button sits at the left, the close button at the right.
    buttons.buttons = {make_button("Online \xC3\xB6" "ffnen", open), close_button()};
    buttons.margin_x = 10;
    buttons.below = 10;
    plan.rows.push_back(buttons);
    return InfoWindow::open(shared_, std::move(plan));
}

// Buttons on top and the text area below, filling to the bottom edge; opened without being forced
// to the front.
std::shared_ptr<TextWindow> Win32SecondaryWindows::show_log_window(const std::string& text,
                                                                   std::function<void(TextWindow&)> on_clear) {
    WindowPlan plan;
    plan.title = std::string(APP_NAME) + " - Protokoll";
    plan.width = 840;
    plan.height = 620;
    Row buttons = make_row(RowKind::buttons);
    // The button is made before the window exists; it finds the window through this slot.
    auto slot = std::make_shared<std::weak_ptr<InfoWindow>>();
    buttons.buttons = {make_button("Protokoll loeschen",
                                   [slot, on_clear = std::move(on_clear)] {
                                       // The lock fails once the window object is gone, and then
                                       // the click does nothing.
                                       if (const auto window = slot->lock(); window && on_clear) on_clear(*window);
                                   }),
                       close_button()};
    buttons.margin_x = 8;
    buttons.above = 8;
    plan.rows.push_back(buttons);
    Row area = make_row(RowKind::text_area, Font::plain_text, text);
    area.margin_x = 8;
    area.above = 8;
    area.below = 8;
    plan.rows.push_back(area);
    auto window = InfoWindow::open(shared_, std::move(plan));
    *slot = window;
    return window;
}

// Heading, link to the local page and a wrapped text area; topmost for a moment but not forced
// into the foreground.
void Win32SecondaryWindows::show_archive_window(const std::filesystem::path& page, const std::string& text) {
    WindowPlan plan;
    plan.title = std::string(APP_NAME) + " - Meldungsarchiv";
    plan.width = 860;
    plan.height = 620;
    plan.bring_to_front = true;
    const auto open = [shared = shared_, page] {
        if (shared->commands.open_path) shared->commands.open_path(page);
    };
    Row heading = make_row(RowKind::heading, Font::archive_heading, "Archivierte Meldungen");
    heading.margin_x = 10;
    heading.above = 10;
    heading.below = 4;
    plan.rows.push_back(heading);
    Row link = make_row(RowKind::link, Font::ui, "Lokale HTML-Ansicht", path_to_utf8(page));
    link.on_link = open;
    link.margin_x = 10;
    link.below = 6;
    plan.rows.push_back(link);
    Row area = make_row(RowKind::text_area, Font::wrapped_text, text);
    area.wrapped = true;
    area.margin_x = 10;
    area.below = 8;
    plan.rows.push_back(area);
    Row buttons = make_row(RowKind::buttons);
    buttons.buttons = {make_button("HTML-Ansicht \xC3\xB6" "ffnen", open), close_button()};
    buttons.margin_x = 10;
    buttons.below = 10;
    plan.rows.push_back(buttons);
    InfoWindow::open(shared_, std::move(plan));
}

// Heading, body, one row per link, an optional checksum note and three buttons stacked from the
// bottom.
void Win32SecondaryWindows::show_update_offer(const UpdateOffer& offer, std::function<void()> on_install,
                                              std::function<void()> on_website,
                                              std::function<void(std::size_t)> on_link) {
    WindowPlan plan;
    plan.title = "Update verfuegbar";
    plan.width = 680;
    plan.height = 360;
    plan.grow_to_fit = true;
    plan.outer_margin = 14;
    plan.bring_to_front = true;
    plan.raise = true;
    Row heading = make_row(RowKind::heading, Font::heading, plan.title);
    heading.below = 8;
    plan.rows.push_back(heading);
    Row body = make_row(RowKind::paragraph, Font::ui, offer.body);
    body.wrap_at = 630;
    body.below = 10;
    plan.rows.push_back(body);
    // The controller knows which address came from where; the row only says which it was.
    const auto shared_on_link = std::make_shared<std::function<void(std::size_t)>>(std::move(on_link));
    for (std::size_t i = 0; i < offer.links.size(); ++i) {
        const LinkRow& link = offer.links[i];
        Row row = make_row(RowKind::link, Font::ui, link.label, link.url);
        // i is the index into offer.links; all rows share one copy of the callback.
        row.on_link = [shared_on_link, i] {
            if (*shared_on_link) (*shared_on_link)(i);
        };
        row.above = 2;
        row.below = 2;
        plan.rows.push_back(row);
    }
    if (!offer.checksum_note.empty()) {
        Row note = make_row(RowKind::paragraph, Font::ui, offer.checksum_note);
        note.wrap_at = 630;
        note.above = 8;
        plan.rows.push_back(note);
    }
    // From the right edge leftwards: "Spaeter", "Webseite oeffnen", "Jetzt installieren".
    Row buttons = make_row(RowKind::buttons);
    // The three buttons are all right-aligned, so their order in the list is their order from the
    // right edge leftwards.
    Button later = close_button(14);
    later.label = "Spaeter";
    Button website = make_button("Webseite oeffnen", std::move(on_website));
    website.at_right = true;
    website.min_chars = 18;
    // A closing button: the window is destroyed first, then on_install runs.
    Button install = close_button(18);
    install.label = "Jetzt installieren";
    install.on_click = std::move(on_install);
    buttons.buttons = {later, website, install};
    buttons.button_gap = 8;
    buttons.above = 12;
    buttons.at_bottom = true;
    plan.rows.push_back(buttons);
    InfoWindow::open(shared_, std::move(plan));
}

// A fixed-size window that the frame's close button and Escape cannot close; only close() on the
// returned handle ends it. set_progress drives the bar and set_status rewrites the status row.
std::shared_ptr<ProgressWindow> Win32SecondaryWindows::show_progress_window(const std::string& heading_text,
                                                                            const std::string& address) {
    WindowPlan plan;
    plan.title = "Update herunterladen";
    plan.width = 520;
    plan.height = 170;
    plan.grow_to_fit = true;
    plan.outer_margin = 14;  // 16 at the sides: the rows add 2
    plan.bring_to_front = true;
    plan.raise = true;
    plan.resizable = false;
    plan.close_button_inert = true;
    plan.take_focus = true;
    Row heading = make_row(RowKind::heading, Font::progress_heading, heading_text);
    heading.margin_x = 2;
    heading.below = 10;
    plan.rows.push_back(heading);
    Row bar = make_row(RowKind::progress);
    bar.margin_x = 2;
    bar.below = 8;
    plan.rows.push_back(bar);
    Row status = make_row(RowKind::paragraph, Font::ui, "Download wird gestartet...");
    status.margin_x = 2;
    status.is_status = true;
    plan.rows.push_back(status);
    Row link = make_row(RowKind::paragraph, Font::ui, address);
    link.margin_x = 2;
    link.wrap_at = 480;
    link.above = 8;
    // Kept in coloured_, where WM_CTLCOLORSTATIC paints this paragraph's text in it.
    link.colour = RGB(0x5a, 0x65, 0x75);
    plan.rows.push_back(link);
    return InfoWindow::open(shared_, std::move(plan));
}

}  // namespace quarn
