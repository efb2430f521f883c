// Reflector dashboards turned into last-heard rows: saved pages in the styles of YSFReflector,
// pYSF and XLX dashboards, and small pages that show one rule each.
#include <gtest/gtest.h>

#include "dashboards/fetcher.hpp"
#include "dashboards/html_tables.hpp"
#include "dashboards/large_stack.hpp"
#include "dashboards/last_heard.hpp"
#include "test_support.hpp"

namespace corvane::service {
namespace {

using testing_support::fixture;

// Takes dashboard pages through table extraction, the YSF and D-Star parsers, the module filter
// and the helpers for nesting depth and time text. The parsers return either rows or an error, so
// each test checks which it got before it reads the rows. This helper reduces rows to their
// callsigns, so that one comparison covers their number and order.
std::vector<std::string> callsigns(const std::vector<YsfRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.callsign);
  return out;
}

TEST(YsfDashboardTest, YsfReflectorPageGivesStationsOnTheAirFirstThenTheLastHeardList) {
  const auto parsed = parse_ysf_dashboard(fixture("ysfreflector.html"));
  ASSERT_TRUE(parsed) << parsed.error;
  const auto& rows = *parsed.value;
  // The linked gateways list is not a list of heard stations; the TX row is not repeated.
  EXPECT_EQ(callsigns(rows), (std::vector<std::string>{"BG4TST", "BD7XYZ/FT3D", "BA1AB", "BY5QQ"}));
  EXPECT_EQ(rows[0].status, "TX");
  EXPECT_EQ(rows[0].time_text, "2024-03-24 13:41:07");
  EXPECT_EQ(rows[0].target, "ALL");
  EXPECT_EQ(rows[0].gateway, "BH4GW1");
  // A station that is only in the last-heard list has an empty status, not a missing one.
  EXPECT_EQ(rows[1].status, "");
  EXPECT_EQ(rows[2].target, "DG-ID 10");
  EXPECT_EQ(rows[2].gateway, "BA1AB ND");  // &nbsp; runs become one blank
}

TEST(YsfDashboardTest, PysfPageGivesRadioStatusAndStream) {
  const auto parsed = parse_ysf_dashboard(fixture("pysf.html"));
  ASSERT_TRUE(parsed) << parsed.error;
  const auto& rows = *parsed.value;
  // A hard stop here, because the lines below index the rows.
  ASSERT_EQ(callsigns(rows), (std::vector<std::string>{"BH2RDX", "BG5ZZZ", "BI3CCC"}));
  EXPECT_EQ(rows[0].time_text, "2024-03-24 05:41:07");
  EXPECT_EQ(rows[0].radio, "FT-5D");
  EXPECT_EQ(rows[0].target, "00");
  EXPECT_EQ(rows[0].gateway, "BH2RDX-RPT");
  EXPECT_EQ(rows[0].status, "TX");
  EXPECT_EQ(rows[0].stream, "4f2a");
  // A status other than TX is passed on as the page words it.
  EXPECT_EQ(rows[2].status, "watchdog");
  // The stream is kept as text; read as a number it would lose its leading zero.
  EXPECT_EQ(rows[2].stream, "0be0");
}

// The table has neither an id nor a heading, so the column names Callsign and Time must be enough
// to recognise it.
TEST(YsfDashboardTest, TableWithoutHeadingIsReadByItsColumns) {
  const auto parsed = parse_ysf_dashboard(
      "<table><tr><th>Callsign</th><th>Time</th></tr><tr><td>BG1AA</td><td>10:00</td></tr></table>");
  ASSERT_TRUE(parsed) << parsed.error;
  ASSERT_EQ(parsed.value->size(), 1u);
  EXPECT_EQ((*parsed.value)[0].callsign, "BG1AA");
  EXPECT_EQ((*parsed.value)[0].time_text, "10:00");
}

TEST(YsfDashboardTest, RowsAreLimited) {
  std::string page = "<table id='lh'><tr><th>Callsign</th><th>Time (UTC)</th></tr>";
  // The callsigns run from BG0AA to BG79AA and are all different, so no row can be dropped as a
  // repeat. The minutes run from 10 to 59 and start again at i = 50, which keeps every time valid.
  for (int i = 0; i < 80; ++i) page += "<tr><td>BG" + std::to_string(i) + "AA</td><td>10:" + std::to_string(10 + i % 50) + "</td></tr>";
  page += "</table>";
  const auto parsed = parse_ysf_dashboard(page);
  ASSERT_TRUE(parsed) << parsed.error;
  // Holds only while the limit is at most 80; raising it further needs a longer page here.
  EXPECT_EQ(parsed.value->size(), kMaxDashboardRows);
}

struct NoRows {
  const char* name;
  const char* page;
};

class DashboardWithoutLastHeardTest : public testing::TestWithParam<NoRows> {};

// An empty list would look like a reflector on which nobody has spoken, so a page without a usable
// table must give an error instead.
TEST_P(DashboardWithoutLastHeardTest, IsAnErrorNotAnEmptyList) {
  EXPECT_FALSE(parse_ysf_dashboard(GetParam().page));
  const auto dstar = parse_dstar_dashboard(GetParam().page);
  ASSERT_FALSE(dstar);
  EXPECT_NE(dstar.error.find("No last-heard table"), std::string::npos) << dstar.error;
}

// TableWithoutCallsigns has a well-formed table, so it is refused for its columns and not for lack
// of a table. The last argument turns each name into part of the test's name, which is why the
// names hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Pages, DashboardWithoutLastHeardTest,
    testing::Values(NoRows{"Empty", ""}, NoRows{"NotHtml", "{\"ok\":true}"},
                    NoRows{"TableWithoutCallsigns", "<table><tr><th>Name</th><th>Port</th></tr><tr><td>a</td><td>1</td></tr></table>"},
                    NoRows{"ErrorPage", "<html><body><h1>502 Bad Gateway</h1><hr>nginx</body></html>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The columns are those of the table accepted without a heading above; the heading about connected
// gateways is what rules this one out.
TEST(YsfDashboardTest, OnlyLinkedGatewaysIsAnError) {
  EXPECT_FALSE(parse_ysf_dashboard(
      "<h3>Connected gateways</h3><table><tr><th>Callsign</th><th>Time</th></tr><tr><td>BG1AA</td><td>1</td></tr></table>"));
}

TEST(DstarDashboardTest, XlxPageGivesEveryModuleWithSpeakerSuffixViaAndDate) {
  const auto parsed = parse_dstar_dashboard(fixture("xlx.html"));
  ASSERT_TRUE(parsed) << parsed.error;
  const auto& rows = *parsed.value;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].callsign, "BG4DST");
  EXPECT_TRUE(rows[0].is_speaking);
  EXPECT_EQ(rows[0].suffix, "ID51");
  EXPECT_EQ(rows[0].via, "BG4DST B");
  EXPECT_EQ(rows[0].module, "C");
  EXPECT_EQ(rows[0].time_text, "2024-03-24 13:42");
  EXPECT_EQ(rows[1].callsign, "JA1DST");
  EXPECT_FALSE(rows[1].is_speaking);
  EXPECT_EQ(rows[1].suffix, "");
  EXPECT_EQ(rows[1].module, "E");
  // Day 4 of month 3: exchanging the two would give 2024-04-03 here, while the first row's 24
  // could not be a month at all.
  EXPECT_EQ(rows[2].time_text, "2024-03-04 09:05");
}

TEST(DstarDashboardTest, ModuleFilterKeepsPageOrderAndIgnoresCase) {
  const auto parsed = parse_dstar_dashboard(fixture("xlx.html"));
  ASSERT_TRUE(parsed) << parsed.error;
  // The page lists modules C, E and C. The filter skips the middle row and leaves the other two in
  // page order, and the lower-case letter finds the upper-case module.
  const auto c = rows_of_module(*parsed.value, 'c');
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].callsign, "BG4DST");
  EXPECT_EQ(c[1].callsign, "BD4AAA");
  EXPECT_EQ(rows_of_module(*parsed.value, 'E').size(), 1u);
  // A module without rows gives an empty list and no error, since the page itself was read.
  EXPECT_TRUE(rows_of_module(*parsed.value, 'A').empty());
}

// The cell's text is cut down to the letter, which is what a filter by a single character can
// compare.
TEST(DstarDashboardTest, ModuleCellMayNameTheModule) {
  const auto parsed = parse_dstar_dashboard(
      "<table><tr><th>Callsign</th><th>Module</th><th>Time</th></tr>"
      "<tr><td>BG1AA</td><td>Module B</td><td>2024-01-02 03:04</td></tr></table>");
  ASSERT_TRUE(parsed) << parsed.error;
  ASSERT_EQ(parsed.value->size(), 1u);
  EXPECT_EQ((*parsed.value)[0].module, "B");
}

// Without the column, a filter by module could not tell the rows apart. The error differs from the
// one for a page with no last-heard table, so the two causes can be told apart.
TEST(DstarDashboardTest, TableWithoutModuleColumnIsRefusedRatherThanShownForEveryModule) {
  const auto parsed = parse_dstar_dashboard(
      "<table><tr><th>Callsign</th><th>Last heard</th></tr><tr><td>BG1AA</td><td>10:00</td></tr></table>");
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error.find("no module column"), std::string::npos) << parsed.error;
}

TEST(HtmlTablesTest, NestedTablesKeepTheirOwnRows) {
  const auto tables = html_tables(
      "<table id=outer><tr><td><h3>Inner</h3><table id=inner><tr><td>a</td></tr><tr><td>b</td></tr></table></td>"
      "<td>x</td></tr></table>");
  // Tables come in the order in which they open, the outer one first. The inner table's two rows
  // count for it alone, which leaves the outer table with one.
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].names, "outer");
  ASSERT_EQ(tables[0].rows.size(), 1u);
  EXPECT_TRUE(tables[0].rows[0].cells[0].has_table);
  EXPECT_EQ(tables[1].names, "inner");
  // The heading is taken from the h3 before the table and put in lower case.
  EXPECT_EQ(tables[1].heading, "inner");
  EXPECT_EQ(tables[1].rows.size(), 2u);
}

TEST(HtmlTablesTest, BrokenMarkupIsReadAsABrowserWould) {
  // Unclosed cells and rows, as old PHP pages write them.
  const auto tables = html_tables("<table><tr><th>Callsign<th>Time<tr><td>BG1AA<td>10:00<tr><td>BG2BB<td>10:01</table>");
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0].rows.size(), 3u);
  EXPECT_EQ(tables[0].rows[2].cells[1].text, "10:01");
}

TEST(HtmlTablesTest, DeeplyNestedPagesAreRefusedBeforeParsing) {
  // gumbo needs minutes for a page of 20,000 nested elements; such a page is refused at once.
  std::string page;
  while (page.size() + 200 < kMaxDashboardBytes) page += "<div>";
  // The loop stops with at least 195 bytes to spare and this table is shorter than that, so the
  // page stays within the size limit. The table is valid too, which leaves the nesting as the only
  // reason to refuse the page.
  page += "<table><tr><th>Callsign</th><th>Time</th></tr><tr><td>BG1AA</td><td>1</td></tr></table>";
  const auto started = std::chrono::steady_clock::now();
  Parsed<std::vector<YsfRow>> parsed;
  // The lambda writes its result into the outer variable, which is read straight afterwards; the
  // call must therefore not return before the work is done.
  run_on_large_stack([&] { parsed = parse_ysf_dashboard(page); });
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error.find("nested too deeply"), std::string::npos) << parsed.error;
  // Called without the large stack: the depth check has to come before any deep recursion.
  EXPECT_FALSE(parse_dstar_dashboard(page));
  // The bound covers both parsers. It is wide enough for a slow machine, yet far below the minutes
  // a full parse would need.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The page is a std::string, not a pointer as in NoRows, because most pages here are put together
// at run time.
struct DepthCase {
  const char* name;
  std::string page;
  bool too_deep;
};

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class MarkupDepthTest : public testing::TestWithParam<DepthCase> {};

TEST_P(MarkupDepthTest, CountsOnlyWhatNests) {
  EXPECT_EQ(markup_too_deep(GetParam().page, 100), GetParam().too_deep);
}

// The limit is 100 open elements. 101 open divs exceed it, and 40 repeats of table, tr and td make
// 120. The 5000 closed divs never go deeper than one, br and img cannot hold anything, and tags
// inside a script or a comment are plain text. The unclosed fonts and cells show that old but flat
// pages must still pass.
INSTANTIATE_TEST_SUITE_P(
    Pages, MarkupDepthTest,
    testing::Values(
        DepthCase{"NestedDivs", repeated("<div>", 101), true},
        DepthCase{"ClosedDivs", repeated("<div>x</div>", 5000), false},
        DepthCase{"UnclosedFontsInCells", "<table>" + repeated("<tr><td><font color=red>BG1AA<td><b>10:00", 500) + "</table>", false},
        DepthCase{"UnclosedParagraphsAndItems", repeated("<p>text<li>item<br><img src=x>", 1000), false},
        DepthCase{"TagsInsideScripts", "<script>" + repeated("<div>", 500) + "</script>", false},
        DepthCase{"TagsInsideComments", "<!--" + repeated("<div>", 500) + "-->", false},
        DepthCase{"SelfClosed", repeated("<span/>", 500), false},
        DepthCase{"NestedTables", repeated("<table><tr><td>", 40), true}),
    [](const auto& info) { return std::string(info.param.name); });

struct TimeCase {
  const char* given;
  const char* expected;
};

class TimeTextTest : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeTextTest, DayMonthYearDatesBecomeIsoDates) {
  EXPECT_EQ(normalised_time_text(GetParam().given), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, TimeTextTest,
                         testing::Values(TimeCase{"24.03.2024 13:42", "2024-03-24 13:42"},
                                         TimeCase{"4.3.2024 09:05", "2024-03-04 09:05"},
                                         TimeCase{"2024-03-24 13:41:07", "2024-03-24 13:41:07"},
                                         TimeCase{"13:42", "13:42"},
                                         TimeCase{"24.03.24 13:42", "24.03.24 13:42"},
                                         TimeCase{"1.2.20245", "1.2.20245"},
                                         TimeCase{"", ""}));

}  // namespace
}  // namespace corvane::service
