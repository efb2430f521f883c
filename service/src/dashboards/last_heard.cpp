/*
 * Turns the HTML of reflector dashboards into rows, finding each column by the words in its header
 * rather than by position. Both parsers refuse markup that is nested too deeply, list the tables,
 * let find_header pick the header row, map its names to fields and read the rows below it through
 * by_column. The YSF parser merges the rows of several tables, while the D-Star parser stops at
 * the first table that fits and leaves the choice of a module to rows_of_module. A page without a
 * fitting table is a failure; a fitting table without rows gives an empty list.
 */
#include "dashboards/last_heard.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <set>

#include "dashboards/html_tables.hpp"
#include "http/envelope.hpp"
#include "util.hpp"

namespace corvane::service {
namespace {

// Words of a text: runs of ASCII letters and digits, lower case.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : lower_ascii(text)) {
    // Bytes outside ASCII end a word as well, so a header mixing Chinese characters with "Call"
    // still gives "call".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      current += c;
    } else if (!current.empty()) {
      out.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// Matches whole words: "tx" is found in "tx.gif" but not in "txt". Entries of wanted must be lower
// case and free of blanks and punctuation, or they match nothing; phrases belong in contains.
bool has_word(std::string_view text, std::initializer_list<std::string_view> wanted) {
  for (const auto& w : words(text)) {
    for (auto x : wanted) {
      if (w == x) return true;
    }
  }
  return false;
}

bool contains(std::string_view text, std::initializer_list<std::string_view> wanted) {
  const std::string lower = lower_ascii(text);
  for (auto x : wanted) {
    if (lower.find(x) != std::string::npos) return true;
  }
  return false;
}

// A column's name: its header text, or the images' alt texts when the header is only an icon.
std::string header_name(const HtmlCell& cell) {
  return lower_ascii(cell.text.empty() ? cell.image_text : cell.text);
}

// Which field each column holds, by the header row's names; -1 when absent.
template <std::size_t N>
struct Columns {
  std::array<int, N> at;
  Columns() { at.fill(-1); }
};

// names is laid out as by_column lays out a data row, so an index into it finds the same column
// there.
struct Header {
  std::size_t row = 0;              // index of the header row
  std::vector<std::string> names;   // per column, spans expanded
};

// Takes the first of the top five rows with a cell that names a callsign, even if its cells are
// plain td. A title row above it, such as one wide "Last heard" cell, is passed over. A layout
// cell met on the way ends the search; the tables inside it have entries of their own.
std::optional<Header> find_header(const HtmlTable& table) {
  for (std::size_t i = 0; i < table.rows.size() && i < 5; ++i) {
    const HtmlRow& r = table.rows[i];
    bool all_th = !r.cells.empty();
    bool names_callsign = false;
    // A layout table's cells hold whole tables, whose words say nothing about its own columns.
    if (std::any_of(r.cells.begin(), r.cells.end(), [](const HtmlCell& c) { return c.has_table; })) return std::nullopt;
    for (const auto& c : r.cells) {
      all_th = all_th && c.header;
      names_callsign = names_callsign || contains(header_name(c), {"callsign", "call sign"}) ||
                       has_word(header_name(c), {"call"});
    }
    if ((all_th || r.in_head) || names_callsign) {
      if (!names_callsign) continue;
      Header h;
      h.row = i;
      for (const auto& c : r.cells) {
        // A "Callsign" cell spanning two columns followed by "Time" gives callsign, callsign,
        // time, so time is column 2, as in the data rows.
        for (std::size_t s = 0; s < c.span; ++s) h.names.push_back(header_name(c));
      }
      return h;
    }
  }
  return std::nullopt;
}

// Cell texts of a data row laid out by column, spans expanded.
std::vector<const HtmlCell*> by_column(const HtmlRow& row) {
  std::vector<const HtmlCell*> out;
  for (const auto& c : row.cells) {
    for (std::size_t s = 0; s < c.span; ++s) out.push_back(&c);
  }
  return out;
}

// A column that is absent (-1) or beyond the end of a short row reads as empty, so callers need no
// check for optional columns.
std::string cell_text(const std::vector<const HtmlCell*>& cells, int column) {
  if (column < 0 || static_cast<std::size_t>(column) >= cells.size()) return {};
  return cells[static_cast<std::size_t>(column)]->text;
}

// Wider than the test in find_header: words like "from" or "my" are too common to mark a header
// row, but count once the row is known.
bool is_callsign_name(const std::string& n) {
  return contains(n, {"callsign", "call sign"}) || has_word(n, {"call", "source", "src", "from", "my"});
}

// Keeps a column such as "Time (s)" from being taken for the time a station was heard, as
// is_time_name asks here first.
bool is_duration_name(const std::string& n) {
  return contains(n, {"duration", "length", "secs", "(s)"}) || has_word(n, {"dur", "sec", "loss", "ber"});
}

bool is_time_name(const std::string& n) {
  return !is_duration_name(n) &&
         (has_word(n, {"time", "date", "utc", "heard", "when"}) || contains(n, {"last heard", "lastheard"}));
}

// Something in the row shows the station on the air now: a tx image (xlxd shows tx.gif in the
// first cell while a station talks) or a row class saying so.
bool row_speaks(const HtmlRow& row) {
  const auto on_air = [](const std::string& text) {
    return has_word(text, {"tx", "speaking", "talking", "transmitting", "onair"});
  };
  if (on_air(row.classes)) return true;
  for (const auto& c : row.cells) {
    if (on_air(c.image_text)) return true;
  }
  return false;
}

struct TableKind {
  bool transmitting = false;
  bool last_heard = false;
  bool listing = false;  // linked gateways or repeaters: callsigns and times, but not heard stations
};

// Several flags can be set at once: "last heard via linked gateways" is both listing and
// last_heard. The caller settles which one counts.
TableKind table_kind(std::string_view text) {
  TableKind k;
  k.listing = has_word(text, {"connected", "linked", "gateways", "repeaters", "nodes", "peers", "clients"});
  k.transmitting = contains(text, {"currently tx", "transmitting", "talking", "on air", "txing"}) ||
                   has_word(text, {"tx", "txinfo"});
  k.last_heard = contains(text, {"last heard", "lastheard", "last-heard", "allheard"}) || has_word(text, {"lh", "heard"});
  return k;
}

}  // namespace

std::string normalised_time_text(const std::string& text) {
  // d.m.yyyy or dd.mm.yyyy at the start, as xlxd writes dates.
  std::size_t i = 0;
  // Reads digits from i and moves i past them. Too few give nullopt with i already moved, which
  // does no harm because the caller then returns the text unchanged.
  auto number = [&](std::size_t min_digits, std::size_t max_digits) -> std::optional<std::string> {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < max_digits) ++i;
    if (i - start < min_digits) return std::nullopt;
    return text.substr(start, i - start);
  };
  const auto day = number(1, 2);
  if (!day || i >= text.size() || text[i] != '.') return text;
  ++i;
  const auto month = number(1, 2);
  if (!month || i >= text.size() || text[i] != '.') return text;
  ++i;
  const auto year = number(4, 4);
  // A fifth digit means this is no year, so "1.2.20245" is kept as it is.
  if (!year || (i < text.size() && text[i] >= '0' && text[i] <= '9')) return text;
  auto pad = [](const std::string& s) { return s.size() == 1 ? "0" + s : s; };
  // "4.3.2024 13:37" becomes "2024-03-04 13:37": day and month are padded, and the rest is kept
  // with its leading blank.
  return *year + "-" + pad(*month) + "-" + pad(*day) + text.substr(i);
}

namespace {
std::string too_deep_error() {
  return both("Dashboard 页面嵌套过深，无法读取", "The dashboard page is nested too deeply to read.");
}
}  // namespace

Parsed<std::vector<YsfRow>> parse_ysf_dashboard(std::string_view html) {
  // Has to come before html_tables, which starts gumbo without checking the depth.
  if (markup_too_deep(html)) return Parsed<std::vector<YsfRow>>::fail(too_deep_error());
  enum Field { kCallsign, kTime, kTarget, kGateway, kRadio, kStatus, kStream, kFields };
  struct Candidate {
    // Points into tables below, which must not change while candidates are in use.
    const HtmlTable* table;
    Header header;
    Columns<kFields> columns;
    bool transmitting;
    bool last_heard;
  };
  const auto tables = html_tables(html);
  std::vector<Candidate> candidates;
  for (const auto& t : tables) {
    auto header = find_header(t);
    if (!header) continue;
    Columns<kFields> cols;
    for (std::size_t c = 0; c < header->names.size(); ++c) {
      const std::string& n = header->names[c];
      auto take = [&](Field f) {
        // The first column with a meaning keeps it; a later one of the same kind is ignored.
        if (cols.at[f] < 0) cols.at[f] = static_cast<int>(c);
      };
      // The order of the tests decides names that fit several fields: "Stream source" is a stream,
      // though "source" alone names a callsign, and "Gateway callsign" counts as a callsign, not
      // as a gateway.
      if (has_word(n, {"stream", "sid"})) take(kStream);
      else if (is_callsign_name(n)) take(kCallsign);
      else if (is_time_name(n)) take(kTime);
      else if (has_word(n, {"target", "dgid", "dg", "destination", "dest", "to", "tg"})) take(kTarget);
      else if (has_word(n, {"gateway", "gw", "via", "repeater", "node", "peer"})) take(kGateway);
      else if (has_word(n, {"radio", "model", "rig", "device"})) take(kRadio);
      else if (has_word(n, {"status", "state", "mode", "info"})) take(kStatus);
    }
    if (cols.at[kCallsign] < 0 || cols.at[kTime] < 0) continue;
    // The table's own names decide; its heading only when they say nothing.
    TableKind kind = table_kind(t.names);
    if (!kind.transmitting && !kind.last_heard && !kind.listing) kind = table_kind(t.heading);
    // A listing is dropped only when nothing also marks it as heard or transmitting stations. A
    // table that no words describe stays a candidate.
    if (kind.listing && !kind.transmitting && !kind.last_heard) continue;
    // When the words fit both kinds, last heard wins, so the rows are not all marked "TX".
    const bool transmitting = kind.transmitting && !kind.last_heard;
    const bool last_heard = kind.last_heard;
    candidates.push_back({&t, *header, cols, transmitting, last_heard});
  }
  if (candidates.empty()) {
    return Parsed<std::vector<YsfRow>>::fail(
        both("Dashboard 上没有找到最近通联表格", "No last-heard table was found on the dashboard."));
  }
  // Once one table is known by its words, undescribed ones are skipped; if none is, they are all
  // read.
  const bool named = std::any_of(candidates.begin(), candidates.end(),
                                 [](const Candidate& c) { return c.transmitting || c.last_heard; });
  std::vector<YsfRow> rows;
  std::set<std::pair<std::string, std::string>> seen;
  // Stations on the air first, then the last-heard list.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : candidates) {
      if (named && !c.transmitting && !c.last_heard) continue;
      if ((pass == 0) != c.transmitting) continue;
      for (std::size_t i = c.header.row + 1; i < c.table->rows.size(); ++i) {
        const auto cells = by_column(c.table->rows[i]);
        YsfRow r;
        r.callsign = cell_text(cells, c.columns.at[kCallsign]);
        // Counts the row's real cells, not the expanded columns: a single "no data" cell spanning
        // the table would otherwise fill every field with its message.
        if (r.callsign.empty() || c.table->rows[i].cells.size() == 1) continue;
        r.time_text = normalised_time_text(cell_text(cells, c.columns.at[kTime]));
        r.target = cell_text(cells, c.columns.at[kTarget]);
        r.gateway = cell_text(cells, c.columns.at[kGateway]);
        r.radio = cell_text(cells, c.columns.at[kRadio]);
        r.status = cell_text(cells, c.columns.at[kStatus]);
        r.stream = cell_text(cells, c.columns.at[kStream]);
        if (r.status.empty() && (c.transmitting || row_speaks(c.table->rows[i]))) r.status = "TX";
        // The on-air pass runs first, so its row is kept when the last-heard list repeats the same
        // callsign and time. The same station at another time is a row of its own. The time is
        // already normalised, so two ways of writing a date compare equal.
        if (!seen.insert({r.callsign, r.time_text}).second) continue;
        rows.push_back(std::move(r));
        // The cap counts rows across all tables and both passes, so on-air stations take their
        // places first.
        if (rows.size() == kMaxDashboardRows) return {std::move(rows), {}};
      }
    }
  }
  return {std::move(rows), {}};
}

Parsed<std::vector<DstarRow>> parse_dstar_dashboard(std::string_view html) {
  if (markup_too_deep(html)) return Parsed<std::vector<DstarRow>>::fail(too_deep_error());
  enum Field { kCallsign, kTime, kModule, kSuffix, kVia, kFields };
  const auto tables = html_tables(html);
  bool found_callsigns = false;
  for (const auto& t : tables) {
    auto header = find_header(t);
    if (!header) continue;
    Columns<kFields> cols;
    for (std::size_t c = 0; c < header->names.size(); ++c) {
      const std::string& n = header->names[c];
      auto take = [&](Field f) {
        if (cols.at[f] < 0) cols.at[f] = static_cast<int>(c);
      };
      // Suffix, via and module are tested before the callsign, so "Repeater callsign" goes to via
      // and cannot take the callsign's place.
      if (has_word(n, {"suffix", "sfx"})) take(kSuffix);
      else if (has_word(n, {"via", "peer", "gateway", "repeater"})) take(kVia);
      else if (has_word(n, {"module", "mod", "listening", "room"})) take(kModule);
      else if (is_callsign_name(n)) take(kCallsign);
      else if (is_time_name(n)) take(kTime);
    }
    if (cols.at[kCallsign] < 0) continue;
    found_callsigns = true;
    // Remembering that a callsign table was seen selects the more exact of the two errors below. A
    // missing time column, unlike in the YSF parser, does not rule a table out.
    if (cols.at[kModule] < 0) continue;
    std::vector<DstarRow> rows;
    for (std::size_t i = header->row + 1; i < t.rows.size(); ++i) {
      const auto cells = by_column(t.rows[i]);
      DstarRow r;
      r.callsign = cell_text(cells, cols.at[kCallsign]);
      if (r.callsign.empty() || t.rows[i].cells.size() == 1) continue;
      r.time_text = normalised_time_text(cell_text(cells, cols.at[kTime]));
      // "C" or "Module C".
      const auto module_words = words(cell_text(cells, cols.at[kModule]));
      // Only a last word of one letter counts: "Module C" gives "C", while "C (D-Star)" ends in
      // "star" and leaves module empty, which rows_of_module cannot match.
      if (!module_words.empty() && module_words.back().size() == 1 &&
          module_words.back()[0] >= 'a' && module_words.back()[0] <= 'z') {
        r.module = upper_ascii(module_words.back());
      }
      r.suffix = cell_text(cells, cols.at[kSuffix]);
      r.via = cell_text(cells, cols.at[kVia]);
      r.is_speaking = row_speaks(t.rows[i]);
      // No cap here: the rows of all modules are kept, and rows_of_module applies
      // kMaxDashboardRows after filtering, so a busy module cannot crowd out a quiet one.
      rows.push_back(std::move(r));
    }
    return {std::move(rows), {}};
  }
  if (found_callsigns) {
    return Parsed<std::vector<DstarRow>>::fail(
        both("Dashboard 的最近通联表格没有模块列", "The dashboard's last-heard table shows no module column."));
  }
  return Parsed<std::vector<DstarRow>>::fail(
      both("Dashboard 上没有找到最近通联表格", "No last-heard table was found on the dashboard."));
}

std::vector<DstarRow> rows_of_module(const std::vector<DstarRow>& rows, char module) {
  const std::string wanted(1, static_cast<char>(module >= 'a' && module <= 'z' ? module - 'a' + 'A' : module));
  std::vector<DstarRow> out;
  for (const auto& r : rows) {
    if (r.module == wanted) out.push_back(r);
    if (out.size() == kMaxDashboardRows) break;
  }
  return out;
}

}  // namespace corvane::service
