// The one file that knows ncurses: terminfo, key decoding and output.
#include <langinfo.h>
#include <unistd.h>
#include <clocale>
#include <cstdlib>
#include <string>
#include <string_view>

#include <curses.h>

#include "terminal.hpp"

namespace corvax::tui {

namespace {

// Colour pairs, numbered from 1.
enum Pair : short { kGreen = 1, kRed, kYellow, kCyan, kLiveBadge, kPaperBadge };

// Implements Terminal on an ncurses screen: open must succeed before the other calls, and restore
// hands the terminal back at most once.
class CursesTerminal final : public Terminal {
  public:
    CursesTerminal() = default;
    ~CursesTerminal() override { restore(); }

    // raw mode delivers Ctrl-C as byte 3 instead of a signal; nonl lets Enter arrive as '\r';
    // keypad turns escape sequences into KEY_ codes; a 25 ms escape delay keeps a lone Escape
    // quick. A non-empty NO_COLOR turns colour off.
    Result<void> open() {
        screen_ = newterm(nullptr, stdout, stdin);
        if (screen_ == nullptr) return fail(Error::io("Cannot open the terminal: unknown terminal type"));
        open_ = true;
        raw();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        curs_set(0);
        set_escdelay(25);
        const char* no_colour = std::getenv("NO_COLOR");
        colour_ = (no_colour == nullptr || *no_colour == '\0') && has_colors();
        if (colour_) {
            start_color();
            // Lets -1 mean the terminal's own background in the pairs below.
            use_default_colors();
            init_pair(kGreen, COLOR_GREEN, -1);
            init_pair(kRed, COLOR_RED, -1);
            init_pair(kYellow, COLOR_YELLOW, -1);
            init_pair(kCyan, COLOR_CYAN, -1);
            init_pair(kLiveBadge, COLOR_WHITE, COLOR_RED);
            init_pair(kPaperBadge, COLOR_BLACK, COLOR_GREEN);
        }
        return {};
    }

    std::pair<int, int> size() override {
        int rows = 0;
        int cols = 0;
        getmaxyx(stdscr, rows, cols);
        // Width first, then height.
        return {cols, rows};
    }

    Input read(int timeout_ms) override {
        // getch waits at most timeout_ms; ERR means nothing came, which reads as an empty input.
        timeout(timeout_ms);
        const int ch = getch();
        using K = Key::Kind;
        switch (ch) {
            case ERR:
                return {};
            case KEY_RESIZE:
                return Input{std::nullopt, true};
            case KEY_UP:
                return key(K::Up);
            case KEY_DOWN:
                return key(K::Down);
            case KEY_LEFT:
                return key(K::Left);
            case KEY_RIGHT:
                return key(K::Right);
            case KEY_HOME:
                return key(K::Home);
            case KEY_END:
                return key(K::End);
            case KEY_BTAB:
                return key(K::BackTab);
            case KEY_DC:
                return key(K::Delete);
            case KEY_BACKSPACE:
            // Terminals send Backspace as 127 or 8.
            case 127:
            case 8:
                return key(K::Backspace);
            case KEY_ENTER:
            case '\r':
            case '\n':
                return key(K::Enter);
            case '\t':
                return key(K::Tab);
            // With a zero wait, a printable byte right behind Escape makes Alt with that key, and
            // F1 to F12 make Alt with the function number; anything else is pushed back to be read
            // next and the Escape stands alone.
            case 27: {
                // Alt sends Escape and then the key: a key already waiting is Alt with it.
                timeout(0);
                const int next = getch();
                if (next > ' ' && next < 0x7F) {
                    Key alt = char_key(static_cast<char32_t>(next));
                    alt.alt = true;
                    return Input{alt, false};
                }
                if (next >= KEY_F(1) && next <= KEY_F(12)) {
                    Key alt{K::Function, static_cast<char32_t>(next - KEY_F(0)), true};
                    return Input{alt, false};
                }
                if (next != ERR) ungetch(next);
                return key(K::Escape);
            }
            // Byte 3 gets its own kind before the generic Ctrl mapping below.
            case 3:
                return key(K::CtrlC);
            default:
                break;
        }
        // Bytes 0x21 to 0x7E become plain keys; function keys give their number, e.g. KEY_F(5)
        // gives 5.
        if (ch > ' ' && ch < 0x7F) return Input{char_key(static_cast<char32_t>(ch)), false};
        if (ch >= KEY_F(1) && ch <= KEY_F(12))
            return Input{Key{K::Function, static_cast<char32_t>(ch - KEY_F(0))}, false};
        // Remaining control bytes map to letters, e.g. 1 is Ctrl-a and 26 Ctrl-z.
        if (ch >= 1 && ch <= 26) return Input{Key{K::Ctrl, static_cast<char32_t>('a' + ch - 1)}, false};
        return {};  // other keys and bytes beyond ASCII are ignored
    }

    // A whole frame erases first. Each change is cut into runs of cells with one style and each
    // run is written with one call at its column, e.g. "ab" Normal then "c" Header make two writes
    // at col and col + 2. Outside a UTF-8 locale, characters beyond ASCII become '?'.
    Result<void> draw(const std::vector<Change>& changes, bool whole) override {
        if (whole) erase();
        std::string text;
        for (const Change& change : changes) {
            std::size_t i = 0;
            while (i < change.cells.size()) {
                const Style style = change.cells[i].style;
                text.clear();
                std::size_t j = i;
                for (; j < change.cells.size() && change.cells[j].style == style; ++j) {
                    const char32_t ch = change.cells[j].ch;
                    if (ch < 0x80 || utf8_)
                        append_utf8(text, ch);
                    else
                        text += '?';
                }
                const attr_t attributes = attributes_of(style);
                attrset(attributes);
                mvaddnstr(change.row, change.col + static_cast<int>(i), text.c_str(),
                          static_cast<int>(text.size()));
                i = j;
            }
        }
        // Reset so nothing written later inherits the last run's style.
        attrset(A_NORMAL);
        if (refresh() == ERR) return fail(Error::io("Cannot write to the terminal"));
        return {};
    }

    // open_ is cleared first, so the destructor after an explicit restore does nothing.
    void restore() override {
        if (!open_) return;
        open_ = false;
        curs_set(1);  // endwin leaves the cursor as the program last set it
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
    }

    void set_utf8(bool utf8) { utf8_ = utf8; }

  private:
    static Input key(Key::Kind kind) { return Input{Key{kind, 0}, false}; }

    // Without colour, each style falls back to plain attributes; the live and paper badges fall
    // back to reverse video so they still stand out.
    attr_t attributes_of(Style style) const {
        auto colour = [&](short pair, attr_t fallback) { return colour_ ? COLOR_PAIR(pair) : fallback; };
        switch (style) {
            case Style::Normal:
                return A_NORMAL;
            case Style::Header:
                return A_BOLD | colour(kCyan, A_NORMAL);
            case Style::Cursor:
                return A_REVERSE;
            case Style::Up:
                return colour(kGreen, A_NORMAL);
            case Style::Down:
                return colour(kRed, A_NORMAL);
            case Style::Inside:
                return A_BOLD;
            case Style::Live:
                return A_BOLD | colour(kLiveBadge, A_REVERSE);
            case Style::Paper:
                return A_BOLD | colour(kPaperBadge, A_REVERSE);
            case Style::Warning:
                return A_BOLD | colour(kYellow, A_NORMAL);
            case Style::Dim:
                return A_DIM;
        }
        return A_NORMAL;
    }

    SCREEN* screen_ = nullptr;
    bool open_ = false;
    bool colour_ = false;
    bool utf8_ = false;
};

}  // namespace

// Both standard input and output must be terminals. The locale is taken from the environment
// before its character set decides whether UTF-8 is written, and that is set before the screen
// opens.
Result<std::unique_ptr<Terminal>> open_terminal() {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0)
        return fail(
            Error::io("corvax-tui needs a terminal on standard input and output (or --script and --dump)"));
    auto terminal = std::make_unique<CursesTerminal>();
    // Characters beyond ASCII are written only where the locale's character set is UTF-8.
    std::setlocale(LC_CTYPE, "");
    terminal->set_utf8(std::string_view(nl_langinfo(CODESET)) == "UTF-8");
    if (auto opened = terminal->open(); !opened) return fail(opened.error());
    return std::unique_ptr<Terminal>(std::move(terminal));
}

}  // namespace corvax::tui
