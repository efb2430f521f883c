/*
 * Drives the endpoint that saves a posted file to disk, checking each reply together with what was
 * left in the file system. Requests go through a fixture that gives every test its own temporary
 * home folder; a scripted dialog stands in for the operator, and a null dialog leads to the fixed
 * folder Downloads/Corvane. Helpers for name cleaning, filter choice, start folder, temporary
 * files and replacing writes are also called directly. The later fixture adds a store of kept
 * files, so a handle from one reply can be sent in the next request. Tests that change the umask,
 * working folder, file size limit or signal handler change the whole process and put it back
 * before they check results.
 */
#include "endpoints/local_file.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/limits.hpp"
#include "test_support.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

struct NameCase {
  std::string given;
  std::string cleaned;
};

class CleanFileNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(CleanFileNameTest, ReplacesForbiddenCharactersAndTrims) {
  EXPECT_EQ(clean_file_name(GetParam().given), GetParam().cleaned);
}

// The rows fix the order of work: forbidden and control characters become underscores first, then
// outer spaces are trimmed, and an empty result takes the default name. A character counts once
// however many bytes it has, so the two bytes of U+0085 give one underscore. Literals such as
// "a\x7F" "b" are split because a hex escape would otherwise swallow the following b as another
// digit.
INSTANTIATE_TEST_SUITE_P(
    Table, CleanFileNameTest,
    testing::Values(NameCase{"a/b:c?.xlsx", "a_b_c_.xlsx"},
                    NameCase{"\"*/:<>?\\|", "_________"},
                    NameCase{"   ", "Corvane-export.dat"},
                    NameCase{"", "Corvane-export.dat"},
                    NameCase{"\xE3\x80\x80 \xC2\xA0", "Corvane-export.dat"},  // ideographic and no-break space
                    NameCase{"  log.adi  ", "log.adi"},
                    NameCase{"..", ".."},
                    NameCase{".hidden.", ".hidden."},
                    NameCase{"a\tb", "a_b"},                          // control characters inside are replaced
                    NameCase{"\tlog.adi\n", "_log.adi_"},             // so they are not trimmed away
                    NameCase{std::string("a\0b", 3), "a_b"},
                    NameCase{"a\x7F" "b", "a_b"},
                    NameCase{"a\xC2\x85" "b", "a_b"},                  // U+0085
                    NameCase{"a\xC2\x9F" "b\xC2\xA0", "a_b"},          // U+009F; U+00A0 is trimmed
                    NameCase{"台网日志 2026-01-02.xlsx", "台网日志 2026-01-02.xlsx"},
                    NameCase{"\xF0\x9F\x93\xBB.adi", "\xF0\x9F\x93\xBB.adi"}));

// Records what the endpoint asks, and answers as told.
class FakeDialog final : public SaveDialog {
 public:
  // Left empty, this plays the operator who cancels.
  std::optional<fs::path> answer;
  std::vector<std::pair<fs::path, std::string>> asked;
  // Filled in step with `asked`, so the same index in both describes one dialog.
  std::vector<std::optional<SaveFileType>> types;
  // What the client's state was when the operator answered.
  std::optional<bool> client_was_waiting;
  std::optional<fs::path> ask(const fs::path& start, const std::string& name, const std::optional<SaveFileType>& type,
                              const ClientWaiting& waiting) override {
    asked.emplace_back(start, name);
    types.push_back(type);
    // Asked before returning, as a real dialog could do while it is open, so a test can tell that
    // the endpoint passed on the caller's own check.
    client_was_waiting = waiting();
    return answer;
  }
};

class LocalFileTest : public testing::Test {
 protected:
  // Creates the home folder but not Downloads, so a test can take the absence of Downloads as
  // proof that a request made no folder.
  void SetUp() override { fs::create_directories(home()); }
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path fixed() const { return home() / "Downloads" / "Corvane"; }
  // Passes no store of kept files, so replies to these requests carry no handle. Without a dialog,
  // accepted saves land in `fixed()`.
  Reply post(const std::string& body, SaveDialog* dialog = nullptr) {
    return handle_local_file(body, home().string(), dialog);
  }
  // Pastes the path in without JSON escaping, so it suits only paths free of quotes and
  // backslashes.
  static std::string success(const fs::path& p) { return R"({"ok":true,"path":")" + p.string() + "\"}"; }

  TempDir tmp_;
};

TEST_F(LocalFileTest, InvalidJsonIsRefused) {
  // Besides broken syntax, the list has an empty body, a leading byte order mark, a byte that is
  // not valid UTF-8, and text after a complete value.
  for (const char* body : {"", "{", "not json", "{\"filename\":}", "\xEF\xBB\xBF{}", "{\"a\":\"\xFF\"}", "{} x"}) {
    const Reply r = post(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, R"({"ok":false,"error":"invalid json"})") << body;
    EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  }
  EXPECT_FALSE(fs::exists(home() / "Downloads"));
}

TEST_F(LocalFileTest, InvalidDataIsRefusedBeforeAnyDialogOrFolder) {
  FakeDialog dialog;
  dialog.answer = home() / "chosen.bin";
  // In turn: a newline after the padding (the JSON escape \n), missing padding, leftover bits that
  // are not zero, a space in the middle, and the URL alphabet. In "Zh==" the h is 33, binary
  // 100001, whose low four bits belong to no byte; the strict spelling of "f" is "Zg==".
  for (const char* data : {"Zm8=\\n", "Zm9", "Zh==", "Zm9v YmFy", "Zm-_"}) {
    const Reply r = post(std::string(R"({"filename":"x.bin","dataBase64":")") + data + "\"}", &dialog);
    EXPECT_EQ(r.status, 400) << data;
    EXPECT_EQ(r.body, R"({"ok":false,"error":"invalid data"})") << data;
  }
  // The same check has to come first on the path without a dialog, where the next step would be
  // creating the folder.
  EXPECT_EQ(post(R"({"picker":false,"dataBase64":"Zg="})").status, 400);
  EXPECT_TRUE(dialog.asked.empty());
  EXPECT_FALSE(fs::exists(home() / "Downloads"));
}

TEST_F(LocalFileTest, WithoutDialogWritesIntoTheFixedFolder) {
  const Reply r = post(R"({"filename":"a/b:c?.xlsx","picker":false,"dataBase64":"Zm9vYmFy","type":"x"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, success(fixed() / "a_b_c_.xlsx"));
  EXPECT_EQ(read_file(fixed() / "a_b_c_.xlsx"), "foobar");
}

TEST_F(LocalFileTest, MissingDataWritesAnEmptyFile) {
  const Reply r = post(R"({"filename":"empty.adi","picker":false})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(read_file(fixed() / "empty.adi"), "");
  // Data that is not a string counts as missing, not as invalid, so the save succeeds with an
  // empty file.
  EXPECT_EQ(post(R"({"filename":"n.adi","picker":false,"dataBase64":42})").status, 200);
  EXPECT_EQ(read_file(fixed() / "n.adi"), "");
}

TEST_F(LocalFileTest, BlankOrMissingNameGivesTheDefaultName) {
  EXPECT_EQ(post(R"({"filename":"   ","picker":false,"dataBase64":"YQ=="})").body,
            success(fixed() / "Corvane-export.dat"));
  EXPECT_EQ(post(R"({"picker":false,"dataBase64":"Yg=="})").body, success(fixed() / "Corvane-export.dat"));
  EXPECT_EQ(post(R"({"filename":7,"picker":false,"dataBase64":"Yw=="})").body, success(fixed() / "Corvane-export.dat"));
  // All three requests resolved to the same default name, so the file holds the data of the last
  // one, "c".
  EXPECT_EQ(read_file(fixed() / "Corvane-export.dat"), "c");
}

TEST_F(LocalFileTest, SecondSaveOfTheSameNameReplacesTheFirst) {
  // The first content, "first version", is longer than the second. Overwriting in place without
  // truncating would leave "secondversion".
  const Reply first = post(R"({"filename":"log.xlsx","picker":false,"dataBase64":"Zmlyc3QgdmVyc2lvbg=="})");
  ::chmod((fixed() / "log.xlsx").c_str(), 0640);
  const Reply second = post(R"({"filename":"log.xlsx","picker":false,"dataBase64":"c2Vjb25k"})");
  EXPECT_EQ(first.body, second.body);
  EXPECT_EQ(read_file(fixed() / "log.xlsx"), "second");
  struct stat st {};
  ASSERT_EQ(::stat((fixed() / "log.xlsx").c_str(), &st), 0);
  // The replacement takes over the mode of the file it replaces; a fresh file under the usual
  // umask would lose the 0640 set above.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A single entry shows that the temporary file of the write is gone too.
  EXPECT_EQ(std::distance(fs::directory_iterator(fixed()), fs::directory_iterator()), 1);
}

// The exported verification key is a credential: only its owner may read it, also where it
// replaces a file that others could read, and with a umask that would allow more.
TEST_F(LocalFileTest, PrivateFileIsReadableByItsOwnerOnly) {
  // With no umask the modes seen below are exactly those the code asks for. It is restored before
  // the first check, so a failing assertion cannot leave it changed for later tests.
  const mode_t old_mask = ::umask(0);
  FakeDialog dialog;
  dialog.answer = home() / "key.json";
  write_file(home() / "key.json", "old");
  ::chmod((home() / "key.json").c_str(), 0666);
  // This save replaces a file with mode 0666, which an ordinary save would preserve; the next one
  // creates a new file. Both must end at 0600.
  const Reply chosen = post(R"({"filename":"key.json","private":true,"dataBase64":"a2V5"})", &dialog);
  const Reply fixed_folder = post(R"({"filename":"key.json","picker":false,"private":true,"dataBase64":"a2V5"})");
  const Reply plain = post(R"({"filename":"log.adi","picker":false,"private":"yes","dataBase64":"YQ=="})");
  ::umask(old_mask);
  EXPECT_EQ(chosen.status, 200) << chosen.body;
  EXPECT_EQ(fixed_folder.status, 200) << fixed_folder.body;
  EXPECT_EQ(read_file(home() / "key.json"), "key");
  struct stat st {};
  for (const fs::path& p : {home() / "key.json", fixed() / "key.json"}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
  // Only a boolean true asks for it; other files keep the usual permissions.
  ASSERT_EQ(::stat((fixed() / "log.adi").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(LocalFileTest, NameOfTwoDotsCannotBeWritten) {
  // Name cleaning lets ".." through unchanged, so the target is the Downloads folder itself, and a
  // file cannot be put in place of a folder.
  const Reply r = post(R"({"filename":"..","picker":false,"dataBase64":"YQ=="})");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"cannot write file"})");
  EXPECT_TRUE(fs::is_directory(fixed()));  // the folder made on the way stays
  EXPECT_TRUE(fs::is_empty(fixed()));      // and no temporary file is left in it
}

TEST_F(LocalFileTest, FolderThatCannotBeCreatedIsReported) {
  // A regular file holding the name Downloads makes creating Downloads/Corvane fail.
  write_file(home() / "Downloads", "a file where the folder should be");
  const Reply r = post(R"({"filename":"x","picker":false})");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"cannot create output directory"})");
}

TEST_F(LocalFileTest, DialogStartsInDownloadsWithTheCleanedNameAndMakesNoFolder) {
  FakeDialog dialog;
  dialog.answer = tmp_.path() / "elsewhere" / "picked name.xlsx";
  // The endpoint does not create the parent of a chosen path, so the test has to.
  fs::create_directories(tmp_.path() / "elsewhere");
  const Reply r = post(R"({"filename":"net<1>.xlsx","dataBase64":"eGxzeA=="})", &dialog);
  ASSERT_EQ(dialog.asked.size(), 1u);
  // The start folder is suggested although it does not exist yet; the dialog has to cope with
  // that.
  EXPECT_EQ(dialog.asked[0].first, home() / "Downloads");
  EXPECT_EQ(dialog.asked[0].second, "net_1_.xlsx");
  EXPECT_EQ(dialog.types[0], std::nullopt) << "a save that names no type gets no filter";
  EXPECT_EQ(r.status, 200);
  // The operator's path is used as given: its space and its name replace the cleaned suggestion.
  EXPECT_EQ(r.body, success(*dialog.answer));
  EXPECT_EQ(read_file(*dialog.answer), "xlsx");
  // Downloads/Corvane is only for saves without a dialog; nothing is made for the dialog.
  EXPECT_FALSE(fs::exists(home() / "Downloads"));
}

TEST_F(LocalFileTest, KeptWorkbookDialogOffersItsFileTypeAsFilter) {
  FakeDialog dialog;
  dialog.answer = home() / "net.xlsx";
  // The filter depends on "keep" in the request, not on a store being present, since `post` passes
  // none.
  post(R"({"filename":"周三台网.xlsx","keep":true,"fileType":"Excel 表格","dataBase64":"eA=="})", &dialog);
  // the type is named by kept-file requests only: an export keeps its unfiltered dialog
  post(R"({"filename":"log.adi","fileType":"ADIF","dataBase64":"eA=="})", &dialog);
  ASSERT_EQ(dialog.types.size(), 2u);
  EXPECT_EQ(dialog.types[0], (SaveFileType{"Excel 表格", "*.xlsx"}));
  EXPECT_EQ(dialog.types[1], std::nullopt);
}

struct FileTypeCase {
  std::optional<std::string> name;
  std::string file_name;
  std::optional<SaveFileType> expected;
};

class DialogFileTypeTest : public testing::TestWithParam<FileTypeCase> {};

TEST_P(DialogFileTypeTest, NameAndExtensionOrNothing) {
  EXPECT_EQ(dialog_file_type(GetParam().name, GetParam().file_name), GetParam().expected) << GetParam().file_name;
}

// The pattern uses what follows the last dot and keeps its case, so "a.b.XLSX" gives "*.XLSX". No
// filter results from a type name that is unset, empty, has a line break or is one over the limit,
// nor from a file name with no extension, only a leading dot, a trailing dot, a wildcard in the
// extension or an eleven-letter one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogFileTypeTest,
    testing::Values(FileTypeCase{"Excel workbook", "net.xlsx", SaveFileType{"Excel workbook", "*.xlsx"}},
                    FileTypeCase{"Excel 表格", "a.b.XLSX", SaveFileType{"Excel 表格", "*.XLSX"}},
                    FileTypeCase{std::nullopt, "net.xlsx", std::nullopt},
                    FileTypeCase{"", "net.xlsx", std::nullopt},
                    FileTypeCase{"Excel\nworkbook", "net.xlsx", std::nullopt},
                    FileTypeCase{std::string(kFileTypeNameLimit + 1, 'x'), "net.xlsx", std::nullopt},
                    FileTypeCase{"Excel workbook", "net", std::nullopt},
                    FileTypeCase{"Excel workbook", ".xlsx", std::nullopt},
                    FileTypeCase{"Excel workbook", "net.", std::nullopt},
                    FileTypeCase{"Excel workbook", "net.x*y", std::nullopt},
                    FileTypeCase{"Excel workbook", "net.abcdefghijk", std::nullopt}));

TEST_F(LocalFileTest, DialogNeverStartsInTheWorkingFolder) {
  const fs::path account = tmp_.path() / "account";
  const fs::path work = tmp_.path() / "work";
  fs::create_directories(work);
  const fs::path previous = fs::current_path();
  // Relative homes resolve against the working folder, so the test moves into an empty one where
  // anything created by mistake would show up.
  fs::current_path(work);
  // An unset home and a relative one are treated alike: the account's folder is used, and without
  // an account there is no start folder at all.
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("."),
                                                 std::optional<std::string>("relative/home")}) {
    EXPECT_EQ(dialog_start_folder(home, account), account / "Downloads") << home.value_or("(unset)");
    EXPECT_EQ(dialog_start_folder(home, std::nullopt), std::nullopt) << home.value_or("(unset)");
  }
  fs::current_path(previous);
  EXPECT_FALSE(fs::exists(account));
  EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(LocalFileTest, ClientThatGaveUpGetsNothingWritten) {
  FakeDialog dialog;
  dialog.answer = home() / "late.xlsx";  // the operator confirmed after the console gave up
  // The last argument reports that the client has left. The endpoint must check it after the
  // dialog returns, because the dialog did give a path here.
  const Reply r = handle_local_file(R"({"filename":"late.xlsx","dataBase64":"eA=="})", home().string(), &dialog,
                                    [] { return false; });
  ASSERT_EQ(dialog.asked.size(), 1u);
  EXPECT_EQ(dialog.client_was_waiting, false) << "the dialog must be able to see the client leave";
  EXPECT_EQ(r.body, R"({"ok":false,"cancelled":true})");
  EXPECT_FALSE(fs::exists(home() / "late.xlsx"));
}

struct NestingCase {
  std::string name;
  std::string body;
  int status;
};

// Makes gtest print the case name in place of the body, which is a megabyte of brackets in one
// case.
void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.name; }

// LocalFileTest already derives from testing::Test, so the parameter comes in through the
// interface class; TestWithParam would bring in a second Test base.
class JsonNestingTest : public LocalFileTest, public testing::WithParamInterface<NestingCase> {};

TEST_P(JsonNestingTest, DeepBodiesAreInvalidJson) {
  const Reply r = post(GetParam().body);
  EXPECT_EQ(r.status, GetParam().status);
  // The accepted bodies are saves with default values, so they write a file in the fixed folder
  // and have a different reply.
  if (GetParam().status == 400) EXPECT_EQ(r.body, R"({"ok":false,"error":"invalid json"})");
}

// For example, nested("[", "", "]", 3) gives "[[[]]]".
std::string nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// The limit itself is still accepted and one more level is refused; the innermost 1 of the object
// cases is no level. Depth counts in members the endpoint does not use as well, and in a body
// whose brackets are not closed.
INSTANTIATE_TEST_SUITE_P(
    Depths, JsonNestingTest,
    testing::Values(NestingCase{"arrays_at_limit", nested("[", "", "]", kJsonNestingLimit), 200},
                    NestingCase{"arrays_past_limit", nested("[", "", "]", kJsonNestingLimit + 1), 400},
                    NestingCase{"objects_at_limit", nested("{\"a\":", "1", "}", kJsonNestingLimit), 200},
                    NestingCase{"objects_past_limit", nested("{\"a\":", "1", "}", kJsonNestingLimit + 1), 400},
                    NestingCase{"unclosed_flood", std::string(1 << 20, '['), 400},
                    NestingCase{"deep_member_of_a_save",
                                R"({"picker":false,"filename":"deep.dat","x":)" +
                                    nested("[", "", "]", kJsonNestingLimit + 5) + "}",
                                400}),
    [](const auto& info) { return info.param.name; });

TEST_F(LocalFileTest, StaleTemporaryFilesAreRemovedAndNothingElse) {
  fs::create_directories(fixed());
  write_file(fixed() / ".corvane-save-0123456789ab.tmp", "cut short");
  // Begins like a temporary file but ends in ".keep", so matching the start of the name alone
  // would delete it.
  write_file(fixed() / ".corvane-save-.tmp.keep", "not ours");
  write_file(fixed() / "log.xlsx", "an export");
  // A folder with the same prefix and suffix must survive as well.
  fs::create_directories(fixed() / ".corvane-save-folder.tmp");
  remove_stale_save_files(fixed());
  EXPECT_FALSE(fs::exists(fixed() / ".corvane-save-0123456789ab.tmp"));
  EXPECT_TRUE(fs::exists(fixed() / ".corvane-save-.tmp.keep"));
  EXPECT_TRUE(fs::exists(fixed() / "log.xlsx"));
  EXPECT_TRUE(fs::is_directory(fixed() / ".corvane-save-folder.tmp"));
}

TEST_F(LocalFileTest, FailedWritesLeaveNoTemporaryFile) {
  fs::create_directories(fixed());
  fs::create_directories(fixed() / "a folder");  // renaming a file over a folder fails
  EXPECT_FALSE(write_file_replacing(fixed() / "a folder", "data"));
  for (const auto& entry : fs::directory_iterator(fixed())) {
    EXPECT_FALSE(is_save_temp_name(entry.path().filename().string())) << entry.path();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(fixed()), fs::directory_iterator()), 1);
}

TEST_F(LocalFileTest, CancelledDialogIsNotAnError) {
  FakeDialog dialog;
  const Reply r = post(R"({"filename":"x.adi","picker":true,"dataBase64":""})", &dialog);
  EXPECT_EQ(dialog.asked.size(), 1u);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":false,"cancelled":true})");
}

// Only a real false turns the dialog off. The string "false", the number 0 and a missing member
// each ask the operator, which is why the count stops at three.
TEST_F(LocalFileTest, PickerThatIsNotABooleanMeansTheDialog) {
  FakeDialog dialog;
  post(R"({"filename":"x.adi","picker":"false"})", &dialog);
  post(R"({"filename":"x.adi","picker":0})", &dialog);
  post(R"({"filename":"x.adi"})", &dialog);
  EXPECT_EQ(dialog.asked.size(), 3u);
  post(R"({"filename":"x.adi","picker":false})", &dialog);
  EXPECT_EQ(dialog.asked.size(), 3u);
}

TEST_F(LocalFileTest, BodyThatIsNotAnObjectTakesAllDefaults) {
  for (const char* body : {"[1,2]", "42", "\"text\"", "null"}) {
    // A new dialog for each body keeps the count of questions at one per round.
    FakeDialog dialog;
    dialog.answer = home() / "confirmed.dat";
    const Reply r = post(body, &dialog);
    ASSERT_EQ(dialog.asked.size(), 1u) << body;
    EXPECT_EQ(dialog.asked[0].second, "Corvane-export.dat");
    EXPECT_EQ(r.body, success(home() / "confirmed.dat"));
    EXPECT_EQ(read_file(home() / "confirmed.dat"), "");
  }
}

TEST_F(LocalFileTest, WithoutAWindowTheDialogRequestWritesIntoTheFixedFolder) {
  const Reply r = post(R"({"filename":"serve-only.adi","picker":true,"dataBase64":"YWRp"})", nullptr);
  EXPECT_EQ(r.body, success(fixed() / "serve-only.adi"));
  EXPECT_EQ(read_file(fixed() / "serve-only.adi"), "adi");
}

TEST_F(LocalFileTest, ChosenPathThatCannotBeWrittenIsReported) {
  FakeDialog dialog;
  // Two ways to fail: the parent folder is missing here, and below the target is itself a folder.
  dialog.answer = tmp_.path() / "no-such-folder" / "x.xlsx";
  EXPECT_EQ(post(R"({"dataBase64":"YQ=="})", &dialog).body, R"({"ok":false,"error":"cannot write file"})");
  dialog.answer = home();  // a folder
  EXPECT_EQ(post(R"({"dataBase64":"YQ=="})", &dialog).status, 502);
}

TEST_F(LocalFileTest, PathWithQuotesAndBackslashesIsValidJson) {
  FakeDialog dialog;
  dialog.answer = home() / "a \"quoted\" \\ name.adi";
  const Reply r = post("{}", &dialog);
  // The expected text is spelled out because `success()` does not escape. Each quote and the
  // backslash in the name must appear with a backslash before it.
  EXPECT_EQ(r.body, R"({"ok":true,"path":")" + home().string() + R"(/a \"quoted\" \\ name.adi"})");
}

TEST_F(LocalFileTest, RelativeHomeStillGivesAFullPath) {
  const fs::path previous = fs::current_path();
  fs::current_path(tmp_.path());
  // With no home given, the save goes below the working folder, yet the reply must hold an
  // absolute path. The dialog's start folder follows a different rule.
  const Reply r = handle_local_file(R"({"filename":"rel.adi","picker":false})", std::nullopt, nullptr);
  fs::current_path(previous);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(fs::exists(tmp_.path() / "Downloads" / "Corvane" / "rel.adi"));
  EXPECT_NE(r.body.find("\"path\":\"/"), std::string::npos) << r.body;
}

// A write that fails part-way must not destroy the earlier file of that name.
TEST_F(LocalFileTest, FailedWriteLeavesTheExistingFileUntouched) {
  ASSERT_EQ(post(R"({"filename":"auto.xlsx","picker":false,"dataBase64":"ZWFybGllciBleHBvcnQ="})").status, 200);
  const std::string big(64 * 1024, 'x');
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
  // lets the write fail with an error that the code can handle.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  // Only the soft limit is lowered, so the old value can be set again without privileges. The 64
  // KiB of data stops at 4096 bytes, part-way through the write.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is held until the limit is restored, so that nothing gtest writes while reporting
  // is subject to it.
  const bool written = write_file_replacing(fixed() / "auto.xlsx", big);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(written);
  EXPECT_EQ(read_file(fixed() / "auto.xlsx"), "earlier export");
  EXPECT_EQ(std::distance(fs::directory_iterator(fixed()), fs::directory_iterator()), 1);
}

TEST_F(LocalFileTest, LinkedTargetIsWrittenThroughAndTheLinkKept) {
  write_file(tmp_.path() / "real.xlsx", "old");
  fs::create_directories(fixed());
  fs::create_symlink(tmp_.path() / "real.xlsx", fixed() / "link.xlsx");
  // Renaming a temporary file onto the link's own path would replace the link and leave the real
  // file old, so the link has to be resolved first.
  EXPECT_TRUE(write_file_replacing(fixed() / "link.xlsx", "new"));
  EXPECT_TRUE(fs::is_symlink(fixed() / "link.xlsx"));
  EXPECT_EQ(read_file(tmp_.path() / "real.xlsx"), "new");
}

// ---- kept files: the auto-saved workbook is rewritten by handle, never by a path the page sends ----

std::string handle_in(const std::string& body) {
  const auto at = body.find(R"("handle":")");
  if (at == std::string::npos) return "";
  // Ten is the length of "handle":" with its three quotes and colon. In {"handle":"ab"} the match
  // is at 1, the value starts at 11 and the closing quote is at 13, giving "ab".
  const auto start = at + 10;
  return body.substr(start, body.find('"', start) - start);
}

// Every regular file below `root`, with its content.
std::map<fs::path, std::string> files_below(const fs::path& root) {
  // Comparing whole maps also catches stray files that a check of one path would miss.
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path()] = read_file(entry.path());
  }
  return files;
}

class KeptFileTest : public LocalFileTest {
 protected:
  Reply post_kept(const std::string& body, SaveDialog* dialog = nullptr) {
    return handle_local_file(body, home().string(), dialog, [] { return true; }, &kept_);
  }
  // Shared by all requests of one test, which is how a handle stays known. gtest builds a new
  // fixture for each test, so handles do not carry over.
  KeptFiles kept_;
};

TEST_F(KeptFileTest, ChosenFileIsAnsweredWithAHandleThatRewritesItWithoutADialog) {
  FakeDialog dialog;
  const fs::path chosen = tmp_.path() / "nets" / "weekly.xlsx";
  fs::create_directories(chosen.parent_path());
  dialog.answer = chosen;
  const Reply first = post_kept(R"({"filename":"weekly.xlsx","keep":true,"dataBase64":"b25l"})", &dialog);
  EXPECT_EQ(first.status, 200);
  const std::string handle = handle_in(first.body);
  // Two hex digits stand for each random or other byte of the handle.
  ASSERT_EQ(handle.size(), 2 * KeptFiles::kHandleBytes) << first.body;
  EXPECT_EQ(handle.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first.body, R"({"ok":true,"path":")" + chosen.string() + R"(","handle":")" + handle + "\"}");
  EXPECT_EQ(read_file(chosen), "one");

  // The dialog would now answer elsewhere, and the request names another file: neither is used.
  dialog.answer = tmp_.path() / "nets" / "other.xlsx";
  const Reply second = post_kept(
      R"({"handle":")" + handle + R"(","filename":"other.xlsx","picker":true,"keep":true,"dataBase64":"dHdv"})", &dialog);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, success(chosen)) << "a rewrite hands out no new handle";
  EXPECT_EQ(dialog.asked.size(), 1u);
  EXPECT_EQ(read_file(chosen), "two");
  // The whole tree holds just the chosen file, so neither "other.xlsx" nor a temporary file was
  // made.
  EXPECT_EQ(files_below(tmp_.path()), (std::map<fs::path, std::string>{{chosen, "two"}}));
}

TEST_F(KeptFileTest, WithoutAWindowTheKeptFileIsInTheFixedFolder) {
  const Reply first = post_kept(R"({"filename":"net.xlsx","picker":true,"keep":true,"dataBase64":"YQ=="})");
  const std::string handle = handle_in(first.body);
  ASSERT_FALSE(handle.empty()) << first.body;
  // The handle alone decides the target; this request has no file name.
  EXPECT_EQ(post_kept(R"({"handle":")" + handle + R"(","dataBase64":"Yg=="})").body, success(fixed() / "net.xlsx"));
  EXPECT_EQ(read_file(fixed() / "net.xlsx"), "b");
}

TEST_F(KeptFileTest, EachHandleRewritesOnlyItsOwnFile) {
  const std::string a = handle_in(post_kept(R"({"filename":"a.xlsx","keep":true,"dataBase64":"YQ=="})").body);
  const std::string b = handle_in(post_kept(R"({"filename":"b.xlsx","keep":true,"dataBase64":"Yg=="})").body);
  ASSERT_FALSE(a.empty());
  ASSERT_NE(a, b);
  ASSERT_EQ(post_kept(R"({"handle":")" + b + R"(","dataBase64":"Qg=="})").status, 200);
  EXPECT_EQ(files_below(tmp_.path()),
            (std::map<fs::path, std::string>{{fixed() / "a.xlsx", "a"}, {fixed() / "b.xlsx", "B"}}));
}

TEST_F(KeptFileTest, UnknownHandleIsRefusedAndNothingIsWritten) {
  KeptFiles earlier_run;
  // A well-formed handle from another store, as a page might still hold after the program
  // restarts.
  const std::string stale = *earlier_run.keep(fixed() / "old.xlsx");
  const std::string known = handle_in(post_kept(R"({"filename":"k.xlsx","keep":true,"dataBase64":"aw=="})").body);
  ASSERT_FALSE(known.empty());
  const auto before = files_below(tmp_.path());
  FakeDialog dialog;
  dialog.answer = tmp_.path() / "dialog.xlsx";
  // Each entry is raw JSON with its own quotes, so wrong types can be tried too. A handle that is
  // null, a number, an array or empty is refused like an unknown one, not treated as absent. So
  // are a known handle cut to 31 characters or with one added, and paths to the kept file.
  for (const std::string& handle :
       {R"(")" + stale + R"(")", std::string(R"("00000000000000000000000000000000")"), std::string(R"("")"),
        R"(")" + known.substr(0, 31) + R"(")", R"(")" + known + R"(0")", R"(")" + fixed().string() + R"(/k.xlsx")",
        std::string(R"("../k.xlsx")"), std::string("12"), std::string("null"), R"([")" + known + R"("])"}) {
    // The rest of the request is a valid save to "k.xlsx", so ignoring the bad handle would
    // overwrite that file and change the snapshot.
    const Reply r = post_kept(R"({"handle":)" + handle + R"(,"filename":"k.xlsx","picker":false,"dataBase64":"eA=="})",
                              &dialog);
    EXPECT_EQ(r.status, 404) << handle;
    EXPECT_EQ(r.body, R"({"ok":false,"error":"kept file unknown","code":"kept-file-unknown"})") << handle;
  }
  EXPECT_TRUE(dialog.asked.empty());
  EXPECT_EQ(files_below(tmp_.path()), before);
}

TEST_F(KeptFileTest, WithoutKeptFilesNoHandleIsGivenOrKnown) {
  // Asking to keep a file without a store still saves it; the reply just has no handle.
  const Reply r = post(R"({"filename":"n.xlsx","keep":true,"dataBase64":"bg=="})");
  EXPECT_EQ(r.body, success(fixed() / "n.xlsx"));
  EXPECT_EQ(post(R"({"handle":"00000000000000000000000000000000","dataBase64":"eA=="})").status, 404);
  EXPECT_EQ(read_file(fixed() / "n.xlsx"), "n");
}

TEST_F(KeptFileTest, BadDataWithAHandleLeavesTheKeptFileAlone) {
  const std::string handle = handle_in(post_kept(R"({"filename":"d.xlsx","keep":true,"dataBase64":"ZA=="})").body);
  EXPECT_EQ(post_kept(R"({"handle":")" + handle + R"(","dataBase64":"ZA="})").body,
            R"({"ok":false,"error":"invalid data"})");
  EXPECT_EQ(read_file(fixed() / "d.xlsx"), "d");
}

TEST_F(KeptFileTest, CancelledDialogKeepsNothing) {
  FakeDialog dialog;  // no answer: cancelled
  EXPECT_EQ(post_kept(R"({"keep":true,"dataBase64":"eA=="})", &dialog).body, R"({"ok":false,"cancelled":true})");
  // The fixed folder may exist or not, but it must hold nothing.
  EXPECT_FALSE(fs::exists(fixed()) && !fs::is_empty(fixed()));
}

TEST(KeptFilesTest, OldestHandleIsForgottenBeyondTheLimit) {
  KeptFiles kept;
  const std::string first = *kept.keep("/tmp/first.xlsx");
  std::string last;
  // Starts at 1 because `first` already takes one place, so the store is exactly full afterwards
  // and `first` is still found.
  for (std::size_t i = 1; i < KeptFiles::kLimit; ++i) last = *kept.keep("/tmp/n" + std::to_string(i));
  EXPECT_EQ(kept.find(first), fs::path("/tmp/first.xlsx"));
  // One more entry pushes out the oldest. The lookup of `first` just before does not protect it,
  // so age counts from when a file was kept, not from its last use.
  last = *kept.keep("/tmp/over.xlsx");
  EXPECT_EQ(kept.find(first), std::nullopt);
  EXPECT_EQ(kept.find(last), fs::path("/tmp/over.xlsx"));
}

}  // namespace
}  // namespace corvane
