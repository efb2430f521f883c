#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::service {

struct HtmlCell {
  std::string text;       // white space collapsed, trimmed
  std::string image_text; // src, alt and title of the images inside, lower case, blank separated
  bool header = false;    // a th element
  std::size_t span = 1;   // colspan
  bool has_table = false; // holds a table of its own: a layout cell, not data
};

struct HtmlRow {
  std::vector<HtmlCell> cells;
  std::string classes;  // class and id of the tr, lower case
  bool in_head = false; // inside thead
};

struct HtmlTable {
  std::string heading;  // the latest heading before the table, lower case
  std::string names;    // its id, class, summary and caption, lower case
  std::vector<HtmlRow> rows;
};

// gumbo's time grows steeply with nesting depth (5,000 nested divs take seconds), so a page is
// looked at first: true when its elements, counted the simple way, nest deeper than the limit.
// Elements without end tags, with optional ones, and the cells of tables (closed by the next
// cell) do not add up.
constexpr std::size_t kMaxMarkupDepth = 1000;
bool markup_too_deep(std::string_view html, std::size_t limit = kMaxMarkupDepth);

// Every table of a page in document order, each with its own rows only (rows of tables nested
// inside its cells belong to those tables). Parsed with gumbo, as a browser would.
std::vector<HtmlTable> html_tables(std::string_view html);

}  // namespace corvane::service
