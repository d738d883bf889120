// SPDX-License-Identifier: MIT
#include "render.h"

#include <libsmartcols.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>

#include "rows.h"
#include "text.h"

namespace varnok::tool {

namespace {

// Turns the rows of one snapshot into text in the chosen format and writes it to a stream.
// print_snapshot has the rows built once and hands them to a Printer, which fills a libsmartcols
// table and prints that to a string first, so that the lines can be measured. While a table is too
// wide, the last column other than NAME goes and everything is rendered again from the same rows.
// Rows name their children by index, so the table is filled by walking down from row 0, the
// hypervisor.
struct TableUnref {
    void operator()(libscols_table *table) const { scols_unref_table(table); }
};
using Table = std::unique_ptr<libscols_table, TableUnref>;

// The text comes from libsmartcols, a C library that allocates it with malloc, so it has to go
// back through free and not delete.
struct TextFree {
    void operator()(char *text) const { std::free(text); }
};

// JSON without the line breaks and indentation between its tokens: one
// line per document. A line break never occurs inside a JSON string.
std::string compact_json(const char *text) {
    std::string out;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            // Looking one character ahead stays inside the text: after a final line break p[1] is
            // the terminating zero, which ends the loop. Only spaces that follow a line break go,
            // so the one after a colon stays: a brace, a line break, three spaces and "a": 1
            // become {"a": 1.
            while (p[1] == ' ') {
                ++p;
            }
            continue;
        }
        out += *p;
    }
    return out;
}

// Where libsmartcols does not encode the cells (they come escaped), it
// pads a title that fits with one space more than it needs: taken off.
std::string title_unpadded(const char *text, const std::string &title) {
    std::string lines = text;
    // Two more characters than the title are compared, the extra space and the line break. A title
    // T followed by " \n" loses the space; a title that was cut short or not printed does not
    // match, and the text stays as it is.
    if (lines.compare(0, title.size() + 2, title + " \n") == 0) {
        lines.erase(title.size(), 1);
    }
    return lines;
}

// The title: when the snapshot was taken and, where a share is shown, what
// the shares cover (named by the first share column shown).
std::string title_text(long stamp, const ShareRule &rule, const std::vector<Column> &columns) {
    const auto seconds = static_cast<time_t>(stamp);
    struct tm local {};
    // Stays empty when the time cannot be converted, and the title then ends after the stamp. The
    // space in the format separates the zone from the stamp.
    char zone[16] = "";
    if (localtime_r(&seconds, &local) != nullptr) {
        (void)std::strftime(zone, sizeof zone, " %Z", &local);
    }
    const auto share = std::find_if(columns.begin(), columns.end(), [](Column column) {
        return column == Column::busy || column == Column::mgmt;
    });
    std::string title = "Refreshed " + stamp_text(stamp) + zone;
    if (share == columns.end()) {
        return title;
    }
    title += std::string("; ") + column_info(*share).name + ": ";
    // The same share column means different things under the two rules, so the title has to say
    // which one applies. An interval of 5 gives "share of the last 5 seconds", one of 1 the
    // singular.
    if (rule.over_interval()) {
        const long interval = rule.seconds();
        return title + "share of the last " + std::to_string(interval) +
               (interval == 1 ? " second" : " seconds");
    }
    return title + "share of online time since start";
}

// The columns a line of printed text takes on a terminal.
size_t display_width(const std::string &line) {
    // The decoding follows the locale's character set, and the state is carried from one character
    // to the next.
    std::mbstate_t state{};
    size_t width = 0;
    for (size_t at = 0; at < line.size();) {
        wchar_t character = 0;
        const size_t length = std::mbrtowc(&character, line.data() + at, line.size() - at, &state);
        // Bytes that are invalid, cut off at the end of the line or zero count as one column each.
        // The state is unspecified after a decoding error, so it starts afresh at the next byte;
        // moving on by one byte also keeps the loop from standing still.
        if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0) {
            state = std::mbstate_t{};
            ++width;
            ++at;
            continue;
        }
        const int columns = wcwidth(character);
        // wcwidth gives 2 for wide characters, 0 for combining ones and -1 for those that cannot
        // be printed; the last must not be added to an unsigned width.
        width += columns > 0 ? static_cast<size_t>(columns) : 0;
        at += length;
    }
    return width;
}

// Goes through the whole printed text, so the title and the headings count as well as the rows. A
// line break at the very end adds no empty line, and an empty text has width 0.
size_t widest_line(const std::string &text) {
    size_t widest = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        widest = std::max(widest, display_width(text.substr(start, end - start)));
        start = end + 1;
    }
    return widest;
}

class Printer {
  public:
    // Of rows at the places (place_bit).
    Printer(const OutputOptions &options, const ShareRule &rule, unsigned places)
        : options_(options), rule_(rule),
          columns_(options.columns.columns(options.format, options.tree, places)) {}

    // Only the table format shortens values for people, and only when microseconds are not asked
    // for. The three values fill CellStyle by position, so their order matters.
    [[nodiscard]] CellStyle style() const {
        return {options_.microseconds || options_.format != Format::table,
                options_.format == Format::json, options_.format == Format::table};
    }

    bool print(std::vector<Row> rows, long stamp, FILE *out) {
        // render reads rows_, so they have to be in place before the first call.
        rows_ = std::move(rows);
        std::optional<std::string> text = render(stamp);
        // What does not fit the width asked for, or the terminal's, is left
        // out, from the last column on; NAME stays.
        const size_t width = table_width();
        // Each round renders anew, since the title and the widths of the other columns depend on
        // the columns left. The loop ends when the text fits, when there is nothing left to drop
        // or when rendering fails; a failure is reported below.
        while (text && options_.format == Format::table && width > 0 &&
               widest_line(*text) > width && drop_last_column()) {
            text = render(stamp);
        }
        if (!text) {
            return false;
        }
        *text = options_.format == Format::json && options_.compact ? compact_json(text->c_str())
                                                                    : *text;
        *text += '\n';
        // Output to a stream is buffered, so a full disk may show only at the flush. ferror also
        // catches an error left on the stream by an earlier write.
        return std::fputs(text->c_str(), out) != EOF && std::fflush(out) == 0 && !std::ferror(out);
    }

    // The columns left out to fit the width, the last first.
    [[nodiscard]] const std::vector<Column> &dropped() const { return dropped_; }

  private:
    // The width asked for, else the terminal's; 0: none to fit.
    [[nodiscard]] size_t table_width() const {
        return options_.width > 0 ? options_.width : options_.columns.terminal_width;
    }

    // Walks back from the end and passes over NAME, wherever it stands. With NAME, TYPE and BUSY,
    // the first call removes BUSY, the second TYPE, and the third returns false, which ends the
    // loop in print.
    bool drop_last_column() {
        for (auto at = columns_.end(); at != columns_.begin();) {
            --at;
            if (*at != Column::name) {
                dropped_.push_back(*at);
                columns_.erase(at);
                return true;
            }
        }
        return false;
    }

    // The table with the current columns as text.
    std::optional<std::string> render(long stamp) {
        // Replacing the table releases the one of the previous round. Columns go in before lines
        // because set_cells addresses a cell by the number of its column.
        table_.reset(scols_new_table());
        if (!table_ || !add_columns()) {
            return std::nullopt;
        }
        // In JSON this name is the key of the array that holds the lines.
        scols_table_set_name(table_.get(), "hypervisor");
        // One format is compared three times, so at most one of these modes is switched on; for
        // Format::table none is, which leaves the library's output for people.
        scols_table_enable_json(table_.get(), options_.format == Format::json);
        scols_table_enable_raw(table_.get(), options_.format == Format::raw);
        scols_table_enable_export(table_.get(), options_.format == Format::pairs);
        scols_table_enable_noheadings(table_.get(), options_.noheadings);
        std::string title;
        if (options_.format == Format::table) {
            // No padding after a row's last cell; names come escaped for
            // the terminal (CellStyle).
            scols_table_enable_minout(table_.get(), 1);
            scols_table_enable_noencoding(table_.get(), 1);
            title = title_text(stamp, rule_, columns_);
            if (!options_.noheadings &&
                scols_cell_set_data(scols_table_get_title(table_.get()), title.c_str()) != 0) {
                return std::nullopt;
            }
        }
        const size_t width = table_width();
        if (options_.format == Format::table && width > 0) {
            scols_table_set_termwidth(table_.get(), width);
            // The table is printed to a string, not to a terminal. Without forcing, the library
            // would not apply the width just set.
            scols_table_set_termforce(table_.get(), SCOLS_TERMFORCE_ALWAYS);
        }
        char *text = nullptr;
        if (!add_lines() || scols_print_table_to_string(table_.get(), &text) != 0) {
            return std::nullopt;
        }
        // Takes over the buffer at once; the returned string is a copy made before the buffer is
        // freed.
        const std::unique_ptr<char, TextFree> owned(text);
        return options_.format == Format::table ? title_unpadded(text, title) : std::string(text);
    }

  private:
    // Raw and pairs output has no way to show nesting, so the tree option has no effect there.
    // add_columns and add_lines both ask here, which keeps the tree flag and the parent links in
    // step.
    [[nodiscard]] bool tree() const {
        return options_.tree && options_.format != Format::raw && options_.format != Format::pairs;
    }

    bool add_columns() {
        for (const Column id : columns_) {
            const ColumnInfo &info = column_info(id);
            int flags = 0;
            double width_hint = 0;
            if (id == Column::name && tree()) {
                flags |= SCOLS_FL_TREE;
            }
            if (info.number) {
                flags |= SCOLS_FL_RIGHT;
            }
            // Long texts give way first where the terminal is too narrow.
            if (id == Column::path || id == Column::system || id == Column::type ||
                id == Column::memory || id == Column::stamp) {
                flags |= SCOLS_FL_TRUNC;
                // A hint below 1 is a share of the terminal's width: 0.2 of 100 columns is 20.
                width_hint = 0.2;
            }
            libscols_column *column =
                scols_table_new_column(table_.get(), info.name, width_hint, flags);
            if (column == nullptr) {
                return false;
            }
            // Makes the library print the cell without quotes, so the cells of such a column must
            // hold plain numerals.
            if (info.number) {
                scols_column_set_json_type(column, SCOLS_JSON_NUMBER);
            }
        }
        return true;
    }

    // Column i of the table is columns_[i], as add_columns created them in that order. Cells that
    // are neither text nor unreadable get no data in any format. An unreadable one gets none in
    // JSON either, where "-" would not be a valid number.
    bool set_cells(libscols_line *line, const Row &row) {
        for (size_t i = 0; i < columns_.size(); ++i) {
            const Cell &value = row[columns_[i]];
            const char *data = nullptr;
            if (value.state == Cell::State::text) {
                data = value.text.c_str();
            } else if (value.state == Cell::State::unreadable && options_.format != Format::json) {
                data = "-";
            }
            if (data != nullptr && scols_line_set_data(line, i, data) != 0) {
                return false;
            }
        }
        return true;
    }

    // Adds the row and then, depth first, everything below it. A failure anywhere stops the walk,
    // and render gives up the table.
    bool add_subtree(int index, libscols_line *parent) {
        const Row &row = rows_[static_cast<size_t>(index)];
        libscols_line *line = scols_table_new_line(table_.get(), parent);
        if (line == nullptr || !set_cells(line, row)) {
            return false;
        }
        // Copies, because sorting works in place and the rows are used again in the next round.
        // CPUs and systems are sorted apart, so a node's CPUs stay ahead of its systems whatever
        // the sort column.
        std::vector<int> cpus = row.cpus;
        std::vector<int> systems = row.systems;
        if (options_.sort) {
            const RowOrder order(rows_, *options_.sort, options_.reverse);
            order.sort(cpus);
            order.sort(systems);
        }
        for (const int child : cpus) {
            if (!add_subtree(child, line)) {
                return false;
            }
        }
        for (const int child : systems) {
            if (!add_subtree(child, line)) {
                return false;
            }
        }
        return true;
    }

    // Both forms start at row 0, so there must be at least one row.
    bool add_lines() {
        if (tree()) {
            return add_subtree(0, nullptr);
        }
        std::vector<int> order;
        add_in_tree_order(0, order);
        // The flat list is sorted as a whole, across all levels. The sort is stable, so rows with
        // equal values keep their tree order.
        if (options_.sort) {
            RowOrder(rows_, *options_.sort, options_.reverse).sort(order);
        }
        for (const int index : order) {
            libscols_line *line = scols_table_new_line(table_.get(), nullptr);
            if (line == nullptr || !set_cells(line, rows_[static_cast<size_t>(index)])) {
                return false;
            }
        }
        return true;
    }

    // If row 0 has CPUs 1 and 2 and system 3, and system 3 has CPU 4, the order is 0, 1, 2, 3, 4.
    void add_in_tree_order(int index, std::vector<int> &order) const {
        order.push_back(index);
        const Row &row = rows_[static_cast<size_t>(index)];
        for (const int child : row.cpus) {
            add_in_tree_order(child, order);
        }
        for (const int child : row.systems) {
            add_in_tree_order(child, order);
        }
    }

    // Options and rule are held by reference and must outlive the printer.
    const OutputOptions &options_;
    const ShareRule &rule_;
    std::vector<Column> columns_;
    std::vector<Column> dropped_;
    std::vector<Row> rows_;
    Table table_;
};

} // namespace

bool print_snapshot(const View &view, const OutputOptions &options, const ShareRule &rule,
                    FILE *out, std::vector<Column> *dropped) {
    Printer printer(options, rule, view.places());
    const bool printed = printer.print(build_rows(view, printer.style(), rule), view.stamp, out);
    // Filled in whether or not printing succeeded.
    if (dropped != nullptr) {
        *dropped = printer.dropped();
    }
    return printed;
}

} // namespace varnok::tool
