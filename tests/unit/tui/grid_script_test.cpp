/*
 * Checks the text grid and the script reader. The grid tests put text at rows and columns,
 * including ones off the grid, and read it back by row or whole; they then compare two grids with
 * diff to see which runs of cells changed. The script tests feed whole scripts to parse_script and
 * look either at the kinds and fields of the steps or at the exact error text for a bad line.
 */
#include <gtest/gtest.h>

#include "grid.hpp"
#include "script.hpp"

namespace corvax::tui {
namespace {

TEST(Grid, TextIsClippedAndOnlyOneCellWideCharactersPass) {
    Grid g(6, 2);
    EXPECT_EQ(g.put(0, 3, "abcdef"), 6);  // counts what it walked; the grid keeps what fits
    EXPECT_EQ(g.row_text(0), "   abc");
    g.put(1, 0, "\xc3\xa9\xe6\xbc\xa2x\xff");  // é, a wide CJK character, x, a stray byte
    EXPECT_EQ(g.row_text(1), "\xc3\xa9?x?");
    // A row above the grid is dropped whole, but text starting left of column 0 is clipped: of the
    // three z put at column -2, only the third lands, at column 0, which turns row 0 into "z
    // abc".
    g.put(-1, 0, "z");
    g.put(0, -2, "zzz");
    // text() ends every row with a newline, the last row too.
    EXPECT_EQ(g.text(), "z  abc\n\xc3\xa9?x?\n");
}

TEST(Grid, DiffSendsOnlyTheChangedRuns) {
    Grid a(10, 3);
    a.put(0, 0, "hello");
    a.put(2, 0, "same");
    // b starts as a copy of a, so diff finds nothing until b changes.
    Grid b = a;
    EXPECT_TRUE(diff(a, b).empty());
    // EL over the ello of hello changes columns 1 and 2, which diff reports as one run of two
    // cells.
    b.put(0, 1, "EL");
    b.paint(2, 0, 2, Style::Up);  // a style change alone is a change
    const auto changes = diff(a, b);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].row, 0);
    EXPECT_EQ(changes[0].col, 1);
    EXPECT_EQ(changes[0].cells.size(), 2u);
    EXPECT_EQ(changes[1].row, 2);
    EXPECT_EQ(changes[1].cells.size(), 2u);
    // A new size redraws every row in full.
    const auto resized = diff(a, Grid(4, 2));
    // Grid(4, 2) has two rows, so two changes come back, each the new row's full width of 4 cells.
    ASSERT_EQ(resized.size(), 2u);
    EXPECT_EQ(resized[1].cells.size(), 4u);
}

TEST(Script, ReadsEveryCommand) {
    auto steps = parse_script(
        "# a session\nsize 100 30\n\nkey Down\ntype aB?\nwait 250\ntimeout 5000\n"
        "wait_for Depth AAPL\nresize 40 10\ndump after-resize_1\nkey C-c\nquit\n");
    ASSERT_TRUE(steps) << steps.error().text();
    using K = ScriptStep::Kind;
    std::vector<K> kinds;
    // The comment line and the blank line yield no step, so twelve lines give ten steps.
    for (const auto& s : *steps) kinds.push_back(s.kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::Size, K::Keys, K::Keys, K::Wait, K::Timeout, K::WaitFor, K::Resize,
                                     K::Dump, K::Keys, K::Quit}));
    EXPECT_EQ((*steps)[0].width, 100);
    // type turns each character into its own key, so aB? gives three keys.
    EXPECT_EQ((*steps)[2].keys, (std::vector<Key>{char_key(U'a'), char_key(U'B'), char_key(U'?')}));
    EXPECT_EQ((*steps)[5].text, "Depth AAPL");
    EXPECT_EQ((*steps)[5].line, 8);
    EXPECT_EQ((*steps)[8].keys, (std::vector<Key>{Key{Key::Kind::CtrlC, 0}}));
}

TEST(Script, RefusesWhatItCannotRead) {
    const std::pair<const char*, const char*> cases[] = {
        {"jump 3", "script line 1: unknown command 'jump'"},
        {"\nkey F13", "script line 2: unknown key 'F13'"},
        {"size 80", "script line 1: size needs a width and a height from 1 to 1000"},
        {"resize 0 10", "script line 1: resize needs a width and a height from 1 to 1000"},
        {"wait -1", "script line 1: wait needs milliseconds from 0 to 600000"},
        {"dump ../../etc/passwd",
         "script line 1: dump needs a name of letters, digits, '-' and '_' (at most 64)"},
        {"type \x1b[A", "script line 1: type takes printable ASCII only"},
        {"wait_for", "script line 1: wait_for needs text"},
        {"quit now", "script line 1: unknown command 'quit'"},
        {"key \x1b", "script line 1: unknown key '\\x1b'"},
    };
    for (const auto& [text, message] : cases) {
        auto steps = parse_script(text);
        ASSERT_FALSE(steps) << text;
        EXPECT_EQ(steps.error().text(), message);
    }
}

}  // namespace
}  // namespace corvax::tui
