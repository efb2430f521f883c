/*
 * Parses a page with gumbo and flattens it into a list of tables, each with the words that
 * introduce it and its own rows. html_tables starts a Walker at the root; walk goes down the tree
 * in document order, remembers the latest heading and passes a table on to table, rows_of and row,
 * and row calls walk again on what its cells hold. These calls share the list of tables and
 * heading_, so the order of the visits matters. markup_too_deep is a separate scan of the raw text
 * that html_tables does not call, so callers run it first.
 */
#include "dashboards/html_tables.hpp"

#include <gumbo.h>

#include <memory>

#include "util.hpp"

namespace corvane::service {
namespace {

// Recursion stops here, and what lies deeper is left out without an error. The Walker hands its
// depth on into nested tables, so the limit covers the whole descent, not one table.
constexpr std::size_t kMaxDepth = 400;
constexpr std::size_t kMaxContext = 200;

std::string attribute(const GumboElement& e, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
  return a ? std::string(a->value) : std::string();
}

bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_BR: case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_LI: case GUMBO_TAG_TD:
    case GUMBO_TAG_TH: case GUMBO_TAG_TR: case GUMBO_TAG_TABLE: case GUMBO_TAG_H1: case GUMBO_TAG_H2:
    case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
      return true;
    default:
      return false;
  }
}

// Text of a subtree; block elements and line breaks separate words.
void collect_text(const GumboNode* node, std::string& out, std::string* images, std::size_t depth) {
  if (depth > kMaxDepth) return;
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
    out += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& e = node->v.element;
  if (e.tag == GUMBO_TAG_SCRIPT || e.tag == GUMBO_TAG_STYLE) return;
  if (e.tag == GUMBO_TAG_IMG && images) {
    *images += ' ' + lower_ascii(attribute(e, "src") + ' ' + attribute(e, "alt") + ' ' + attribute(e, "title"));
  }
  const bool block = is_block(e.tag);
  // A cell holding A, a line break and B gives " A  B ", which the callers' collapse_space turns
  // into "A B".
  if (block) out += ' ';
  for (unsigned i = 0; i < e.children.length; ++i) {
    collect_text(static_cast<const GumboNode*>(e.children.data[i]), out, images, depth + 1);
  }
  if (block) out += ' ';
}

bool holds_table(const GumboNode* node, std::size_t depth) {
  if (depth > kMaxDepth || node->type != GUMBO_NODE_ELEMENT) return false;
  const GumboElement& e = node->v.element;
  for (unsigned i = 0; i < e.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(e.children.data[i]);
    if (child->type != GUMBO_NODE_ELEMENT) continue;
    if (child->v.element.tag == GUMBO_TAG_TABLE || holds_table(child, depth + 1)) return true;
  }
  return false;
}

std::string text_of(const GumboNode* node) {
  std::string raw;
  collect_text(node, raw, nullptr, 0);
  return collapse_space(raw);
}

bool names_a_table(const GumboElement& e) {
  switch (e.tag) {
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
    case GUMBO_TAG_H6: case GUMBO_TAG_LEGEND:
      return true;
    case GUMBO_TAG_DIV: case GUMBO_TAG_SPAN: case GUMBO_TAG_P: case GUMBO_TAG_B: case GUMBO_TAG_STRONG: {
      // Panel headings of the usual dashboard themes.
      const std::string cls = lower_ascii(attribute(e, "class"));
      // The class is matched by substring, so panel-heading, card-title and page-header all count.
      return cls.find("heading") != std::string::npos || cls.find("title") != std::string::npos ||
             cls.find("header") != std::string::npos;
    }
    default:
      return false;
  }
}

class Walker {
 public:
  std::vector<HtmlTable> tables;

  void walk(const GumboNode* node, std::size_t depth) {
    if (depth > kMaxDepth || node->type != GUMBO_NODE_ELEMENT) return;
    const GumboElement& e = node->v.element;
    if (names_a_table(e)) {
      // The cut, in bytes, keeps a large wrapper whose class happens to match from putting its
      // whole text into the tables below it. Its children are still walked, so a heading inside
      // the wrapper replaces this one.
      heading_ = lower_ascii(text_of(node)).substr(0, kMaxContext);
    }
    if (e.tag == GUMBO_TAG_TABLE) {
      table(node, depth);
      // row walks the cells itself; going on to the children here would list nested tables twice.
      return;
    }
    for (unsigned i = 0; i < e.children.length; ++i) {
      walk(static_cast<const GumboNode*>(e.children.data[i]), depth + 1);
    }
  }

 private:
  void table(const GumboNode* node, std::size_t depth) {
    const GumboElement& e = node->v.element;
    // An index, not a reference: nested tables are appended to the same vector while this one's
    // rows are read, which may move its elements. Appending first also puts the outer table ahead
    // of those inside it.
    const std::size_t index = tables.size();
    tables.emplace_back();
    std::string names = lower_ascii(attribute(e, "id") + " " + attribute(e, "class") + " " + attribute(e, "summary"));
    for (unsigned i = 0; i < e.children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(e.children.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_CAPTION) {
        names += ' ';
        names += lower_ascii(text_of(child));
      }
    }
    // Copied before the rows are read, since headings inside the cells overwrite heading_.
    tables[index].heading = heading_;
    tables[index].names = collapse_space(names);
    rows_of(node, index, false, depth + 1);
  }

  // Rows directly under this table (through thead/tbody/tfoot); nested tables become their own.
  void rows_of(const GumboNode* node, std::size_t index, bool in_head, std::size_t depth) {
    if (depth > kMaxDepth) return;
    const GumboElement& e = node->v.element;
    for (unsigned i = 0; i < e.children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(e.children.data[i]);
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      const GumboTag tag = child->v.element.tag;
      if (tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT) {
        rows_of(child, index, tag == GUMBO_TAG_THEAD, depth + 1);
      } else if (tag == GUMBO_TAG_TR) {
        row(child, index, in_head, depth + 1);
      }
    }
  }

  void row(const GumboNode* node, std::size_t index, bool in_head, std::size_t depth) {
    const GumboElement& e = node->v.element;
    HtmlRow r;
    r.in_head = in_head;
    r.classes = lower_ascii(attribute(e, "class") + " " + attribute(e, "id"));
    std::vector<const GumboNode*> cells;
    for (unsigned i = 0; i < e.children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(e.children.data[i]);
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      const GumboTag tag = child->v.element.tag;
      if (tag != GUMBO_TAG_TD && tag != GUMBO_TAG_TH) continue;
      HtmlCell cell;
      cell.header = tag == GUMBO_TAG_TH;
      cell.has_table = holds_table(child, depth + 1);
      std::string raw;
      // For a layout cell this takes in the words of the nested tables too; has_table is what
      // tells such a cell apart.
      collect_text(child, raw, &cell.image_text, depth + 1);
      cell.text = collapse_space(raw);
      cell.image_text = collapse_space(cell.image_text);
      const std::string span = attribute(child->v.element, "colspan");
      // One or two digits only, so stoul cannot throw and a cell spans at most 99 columns. "0"
      // becomes 1, while "100" or "2x" leave the default of 1.
      if (!span.empty() && span.size() < 3 && span.find_first_not_of("0123456789") == std::string::npos) {
        cell.span = std::max<std::size_t>(1, std::stoul(span));
      }
      r.cells.push_back(std::move(cell));
      cells.push_back(child);
    }
    tables[index].rows.push_back(std::move(r));
    // Layout tables hold data tables (and their headings) in their cells: walk those on their own.
    for (const auto* cell : cells) {
      const GumboElement& c = cell->v.element;
      for (unsigned i = 0; i < c.children.length; ++i) {
        walk(static_cast<const GumboNode*>(c.children.data[i]), depth + 1);
      }
    }
  }

  // Not reset after a table, so two tables under one heading both get it.
  std::string heading_;
};

bool one_of(const std::string& name, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace

bool markup_too_deep(std::string_view html, std::size_t limit) {
  std::size_t depth = 0;
  std::vector<std::size_t> tables;  // depth at each open table
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      const auto end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    ++i;
    const bool closing = i < html.size() && html[i] == '/';
    if (closing) ++i;
    std::string name;
    while (i < html.size() && name.size() < 16 &&
           ((html[i] >= 'a' && html[i] <= 'z') || (html[i] >= 'A' && html[i] <= 'Z') || (html[i] >= '0' && html[i] <= '9'))) {
      name += static_cast<char>(html[i] >= 'A' && html[i] <= 'Z' ? html[i] - 'A' + 'a' : html[i]);
      ++i;
    }
    // A bare "<" as in "a < b", or a doctype, opens no element. i already stands past the "<", so
    // the scan moves on.
    if (name.empty()) continue;
    const auto tag_end = html.find('>', i);
    if (tag_end == std::string_view::npos) break;
    const bool self_closing = tag_end > 0 && html[tag_end - 1] == '/';
    i = tag_end + 1;
    if (!closing && (name == "script" || name == "style" || name == "textarea" || name == "title")) {
      // Their text is not markup.
      const auto end = html.find("</", i);
      i = end == std::string_view::npos ? html.size() : end;
      continue;
    }
    if (one_of(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
                      "track", "wbr", "p", "li", "dt", "dd", "option", "optgroup", "rb", "rt", "rp", "colgroup",
                      "caption", "html", "head", "body", "thead", "tbody", "tfoot"})) {
      continue;
    }
    if (name == "table") {
      // Whatever was left open inside a table is dropped with it: a table opened at depth 5 raises
      // depth to 6, and its end tag sets 5 again. An end tag without an open table changes
      // nothing.
      if (closing) {
        if (!tables.empty()) {
          depth = tables.back();
          tables.pop_back();
        }
      } else {
        tables.push_back(depth);
        depth += 1;
      }
    } else if (name == "tr" || name == "td" || name == "th") {
      // A new row or cell closes whatever the previous one left open.
      if (!tables.empty()) {
        // With a table opened at depth 5, row is 7: tr sets 7 and its end tag 6, td sets 8 and its
        // end tag 7. Setting the depth instead of adding to it keeps a thousand unclosed cells at
        // 8.
        const std::size_t row = tables.back() + 2;  // the table, then the row
        depth = name == "tr" ? (closing ? row - 1 : row) : (closing ? row : row + 1);
      }
    } else if (closing) {
      // depth is unsigned, so a stray end tag at 0 would wrap it to a huge value.
      if (depth > 0) --depth;
    } else if (!self_closing) {
      ++depth;
    }
    if (depth > limit) return true;
  }
  return false;
}

std::vector<HtmlTable> html_tables(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  // By default gumbo records parse errors without a limit; 0 keeps none, as nothing here reads
  // them.
  options.max_errors = 0;
  // The deleter frees the tree when this function ends. The tables hold copies of its text, so
  // they outlive it.
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
      gumbo_parse_with_options(&options, html.data(), html.size()),
      [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
  if (!output) return {};
  Walker walker;
  walker.walk(output->root, 0);
  return walker.tables;
}

}  // namespace corvane::service
