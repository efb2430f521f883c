/*
 * Turns command-line words and options into calls on Storage, prints the outcome and returns an
 * exit code. run_admin_command parses the arguments into one Options value, chooses the command by
 * its leading words, and either does the work in place or hands over to a helper. Helpers that act
 * on one registration resolve it through pick first, so an unclear reference changes nothing. Key
 * files and exports sent to a file go through write_new_file, which never overwrites. Results go
 * to out and complaints to err; a StorageError from any command is turned into exit code 1 at the
 * end of run_admin_command.
 */
#include "admin/commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>

#include "api/payloads.hpp"
#include "export/adif.hpp"
#include "http/envelope.hpp"
#include "util.hpp"

namespace corvane::service {

// Printed to err, with exit code 2, when the words fit no command. A bad option gets its own
// one-line message from read_options instead.
const char* const kUsage =
    "usage: corvane-service                       run the service (settings from the environment)\n"
    "       corvane-service registrations list [--all]\n"
    "       corvane-service registrations approve <id-prefix|callsign> [--out <file>] [--reissue] [--replace]\n"
    "       corvane-service registrations refuse <id-prefix|callsign> [--note <text>]\n"
    "       corvane-service registrations refuse --pending-older-than <days> [--note <text>]\n"
    "       corvane-service registrations delete <id-prefix>\n"
    "       corvane-service nets list [--callsign <callsign>]\n"
    "       corvane-service nets export <id> [--callsign <callsign>] [--format json|adif] [--out <file>]\n"
    "       corvane-service purge --saves-before <YYYY-MM-DD>\n"
    "       corvane-service events [--days <n>]\n"
    "       corvane-service events --purge-before <YYYY-MM-DD>\n"
    "       corvane-service backup <file>\n"
    "       corvane-service restore <file>            (only while the service is stopped)\n";

namespace {

// One flat set of options shared by the commands. An empty string means the option was not given;
// words keeps the remaining arguments in order, so words[0] is the command, words[1] the
// subcommand or file, and words[2] the target.
struct Options {
  std::vector<std::string> words;
  std::string out;
  std::string note;
  std::string callsign;
  std::string format = "json";
  std::string saves_before;
  std::string purge_before;
  bool all = false;
  bool reissue = false;
  bool replace = false;
  int days = 30;
  // Minus one stands for "not given", because 0 is a usable value: it refuses whatever is pending
  // up to now.
  int pending_older_than = -1;
};

// The limit of five digits keeps std::stoi from overflowing and also bounds the later time
// arithmetic: 99999 days are about 8.64e18 nanoseconds, just under the signed 64-bit limit of
// about 9.22e18. Signs, spaces and decimals fail the digit test, so into is never negative after
// success.
bool whole_days(const std::string& d, int& into, const std::string& option, std::ostream& err) {
  if (d.empty() || d.size() > 5 || d.find_first_not_of("0123456789") != std::string::npos) {
    err << "corvane-service: " << option << " needs a whole number\n";
    return false;
  }
  into = std::stoi(d);
  return true;
}

// Tests the shape by position: ten characters, dashes at indexes 4 and 7, digits elsewhere.
// 2024-03-05 passes, while 2024-3-5 fails on its length.
bool is_day(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (d[i] < '0' || d[i] > '9') return false;
  }
  return true;
}

// Options may stand before, between or after the words, and a repeated option keeps its last
// value. On false the reason has already been printed and o may be partly filled, so the caller
// must not use it.
bool read_options(const std::vector<std::string>& args, std::size_t from, Options& o, std::ostream& err) {
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like, so "--note --all" sets the note to "--all".
    // It moves i forward so that the loop skips the value; a stays bound to the option itself,
    // which keeps later messages naming the right one.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        err << "corvane-service: " << a << " needs a value\n";
        return false;
      }
      into = args[++i];
      return true;
    };
    if (a == "--all") o.all = true;
    else if (a == "--reissue") o.reissue = true;
    else if (a == "--reissue") o.reissue = true;
    else if (a == "--replace") o.replace = true;
    else if (a == "--out") { if (!value(o.out)) return false; }
    else if (a == "--note") { if (!value(o.note)) return false; }
    else if (a == "--callsign") { if (!value(o.callsign)) return false; }
    else if (a == "--format") {
      if (!value(o.format)) return false;
      if (o.format != "json" && o.format != "adif") {
        err << "corvane-service: --format is json or adif\n";
        return false;
      }
    } else if (a == "--saves-before" || a == "--purge-before") {
      std::string& into = a == "--saves-before" ? o.saves_before : o.purge_before;
      if (!value(into)) return false;
      if (!is_day(into)) {
        err << "corvane-service: " << a << " needs a date as YYYY-MM-DD\n";
        return false;
      }
    } else if (a == "--days") {
      std::string d;
      if (!value(d) || !whole_days(d, o.days, a, err)) return false;
    } else if (a == "--pending-older-than") {
      std::string d;
      if (!value(d) || !whole_days(d, o.pending_older_than, a, err)) return false;
    } else if (a.rfind("--", 0) == 0) {
      err << "corvane-service: unknown option " << a << "\n";
      return false;
    } else {
      // A single leading dash is not treated as an option, so such an argument lands here among
      // the words.
      o.words.push_back(a);
    }
  }
  return true;
}

// For display; an id shorter than eight characters comes back whole.
std::string short_id(const std::string& id) { return id.substr(0, 8); }

// Texts from registrations come from anyone on the internet: printed with their control and
// bidirectional characters escaped, so that they cannot rewrite the administrator's screen.
void print(const Registration& r, std::ostream& out, const std::string& holder = "") {
  out << short_id(r.id) << '\t' << r.submitted_at << '\t' << r.status << (r.has_key ? " (holds key)" : "") << '\t'
      << r.callsign << '\t' << printable(r.crac_certificate) << '\t' << printable(r.qth) << '\t'
      << printable(r.repeater);
  if (!r.review_note.empty()) out << '\t' << printable(r.review_note);
  if (!holder.empty()) out << "\t[" << r.callsign << " already holds a key: " << holder << "]";
  out << '\n';
}

// One registration by reference, or nothing after saying why.
std::optional<Registration> pick(Storage& storage, const std::string& reference, std::ostream& err,
                                 const std::vector<std::string>& callsign_states = {"pending"}) {
  // The reference may be the start of an id or a callsign. Callers still look at the status of
  // what comes back where it matters.
  const auto found = storage.find_registrations(reference, callsign_states);
  if (found.empty()) {
    std::string states;
    // Joins the states for the message: {"pending", "approved"} becomes "pending or approved".
    for (const auto& s : callsign_states) states += (states.empty() ? "" : " or ") + s;
    err << "corvane-service: no registration matches \"" << printable(reference)
        << "\" (give the start of its id, at least 4 characters, or the callsign of a " << states << " one)\n";
    return std::nullopt;
  }
  // Several matches are listed rather than one being chosen, so the administrator can repeat the
  // command with a longer id.
  if (found.size() > 1) {
    err << "corvane-service: \"" << printable(reference) << "\" matches " << found.size() << " registrations:\n";
    for (const auto& r : found) print(r, err);
    return std::nullopt;
  }
  return found.front();
}

// Written only when no file of that name exists, readable by the owner alone.
bool write_new_file(const std::string& path, const std::string& text, std::ostream& err) {
  // O_EXCL makes the existence test and the creation one step, so two runs cannot both take the
  // name. The mode is given at creation, leaving no moment when others could open the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    err << "corvane-service: cannot create " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal arrived before anything was written; the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is made before close and unlink, which could change errno.
      err << "corvane-service: cannot write " << path << ": " << std::strerror(errno) << "\n";
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    // write may take fewer bytes than asked; the next round continues from done.
    done += static_cast<std::size_t>(n);
  }
  // Success is reported after the data has been flushed, so approve does not record a key whose
  // file might still be lost. A file that fails here is removed, which also frees the name for
  // another try.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    err << "corvane-service: cannot write " << path << ": " << std::strerror(errno) << "\n";
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

// Gives a registration a fresh key in four steps: resolve it, check its state and the callsign's
// present holder, write the key file, then store the key's hash. Each refusal comes before the
// file is created, so it leaves nothing behind.
int approve(Storage& storage, const Options& o, std::ostream& out, std::ostream& err) {
  if (o.words.size() != 3) {
    err << kUsage;
    return 2;
  }
  // With --reissue a callsign may also lead to its approved registration; otherwise a callsign
  // reference is looked up among the pending ones.
  const auto r = pick(storage, o.words[2], err,
                      o.reissue ? std::vector<std::string>{"pending", "approved"} : std::vector<std::string>{"pending"});
  if (!r) return 1;
  if (r->status == "approved" && !o.reissue) {
    err << "corvane-service: " << short_id(r->id) << " " << r->callsign
        << " is already approved; --reissue gives it a new key and ends the old one\n";
    return 1;
  }
  if (r->status != "approved" && r->status != "pending") {
    err << "corvane-service: " << short_id(r->id) << " " << r->callsign << " is " << r->status
        << "; only a pending registration is approved\n";
    return 1;
  }
  // Someone else's request for a callsign must not quietly take the key from its holder.
  if (!o.replace) {
    for (const auto& other : storage.registrations_by_callsign(r->callsign)) {
      // The registration's own id is left out, so reissuing a key to its present holder does not
      // need --replace.
      if (other.status == "approved" && other.id != r->id) {
        err << "corvane-service: " << r->callsign << " already holds a key (" << short_id(other.id)
            << "); --replace approves this request and ends that key\n";
        return 1;
      }
    }
  }
  // The plain key goes into the file and nowhere else; storage receives its SHA-256 hash, the same
  // form Api::identify looks up.
  const std::string key = random_key();
  const std::string now = utc_now_iso();
  const std::string path = o.out.empty() ? "HAM-callsign-db-key-" + r->callsign + ".json" : o.out;
  // The file comes first: an approval whose key nobody holds would help no one.
  if (!write_new_file(path, key_file_text(r->callsign, key, now), err)) return 1;
  // If storing the approval throws, the key file is removed, since its key would never be
  // accepted. The exception is passed on so that run_admin_command can report it.
  try {
    const auto superseded = storage.approve(r->id, sha256_hex(key), now);
    for (const auto& old : superseded) {
      out << "superseded " << short_id(old) << " " << r->callsign << " (its key no longer works)\n";
    }
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  out << "approved " << short_id(r->id) << " " << r->callsign << "; verification key file: "
      << std::filesystem::absolute(path).string() << "\n"
      << "Give this file to the operator. Only a hash of the key is kept; it cannot be shown again.\n";
  return 0;
}

// Has two forms: a bulk one chosen by --pending-older-than with no reference, and one for a single
// registration. Giving both a reference and an age is a usage error, so it is never unclear which
// was meant.
int refuse(Storage& storage, const Options& o, std::ostream& out, std::ostream& err) {
  if (o.pending_older_than >= 0 && o.words.size() == 2) {
    // With 7 the limit lies 168 hours back from now, to the moment and not to midnight.
    const auto before = utc_iso(std::chrono::system_clock::now() - std::chrono::hours(24) * o.pending_older_than);
    const auto count = storage.refuse_pending_before(before, o.note, utc_now_iso());
    out << "refused " << count << " pending registration" << (count == 1 ? "" : "s") << " submitted before " << before
        << "\n";
    return 0;
  }
  if (o.words.size() != 3 || o.pending_older_than >= 0) {
    err << kUsage;
    return 2;
  }
  const auto r = pick(storage, o.words[2], err, {"pending", "approved"});
  if (!r) return 1;
  storage.refuse(r->id, o.note, utc_now_iso());
  // r was read before the change, so its status still tells whether a working key was ended or a
  // request turned down.
  out << (r->status == "approved" ? "revoked " : "refused ") << short_id(r->id) << " " << r->callsign << "\n";
  return 0;
}

// Accepts a registration in any of the four listed states, unlike approve and refuse.
int delete_registration(Storage& storage, const Options& o, std::ostream& out, std::ostream& err) {
  if (o.words.size() != 3) {
    err << kUsage;
    return 2;
  }
  const auto r = pick(storage, o.words[2], err, {"pending", "approved", "refused", "superseded"});
  if (!r) return 1;
  // Counted before the deletion, which takes the saved nets with it. The count is by callsign, so
  // it can include nets saved under another registration of the same callsign; hence "in all" in
  // the message.
  const std::size_t nets = storage.all_activities(r->callsign).size();
  // False means the registration disappeared between pick and this call, for instance through the
  // running service or a second administrator.
  if (!storage.delete_registration(r->id)) {
    err << "corvane-service: registration " << short_id(r->id) << " is gone already\n";
    return 1;
  }
  out << "deleted " << short_id(r->id) << " " << r->callsign << " with its saved nets (the callsign had " << nets
      << " in all)\n";
  return 0;
}

void print(const ActivitySummary& a, std::ostream& out) {
  out << printable(a.activity_id) << '\t' << a.callsign << '\t' << short_id(a.registration_id) << '\t'
      << printable(a.activity_name) << '\t' << printable(a.control_callsign) << '\t' << a.record_count << '\t'
      << a.first_saved_at << '\t' << a.saved_at << '\n';
}

// For an export, the net is found by id among the summaries, then read in full by registration and
// id together. The id alone is not enough, because two registrations may have saved nets under the
// same one; --callsign narrows the search.
int nets(Storage& storage, const Options& o, std::ostream& out, std::ostream& err) {
  if (o.words.size() == 2 && o.words[1] == "list") {
    const auto list = storage.all_activities(o.callsign);
    if (list.empty()) out << "no saved nets\n";
    for (const auto& a : list) print(a, out);
    return 0;
  }
  if (o.words.size() != 3 || o.words[1] != "export") {
    err << kUsage;
    return 2;
  }
  std::vector<ActivitySummary> found;
  for (const auto& a : storage.all_activities(o.callsign)) {
    if (a.activity_id == o.words[2]) found.push_back(a);
  }
  if (found.empty()) {
    err << "corvane-service: no saved net \"" << printable(o.words[2]) << "\" (see: nets list)\n";
    return 1;
  }
  if (found.size() > 1) {
    err << "corvane-service: several registrations saved a net \"" << printable(o.words[2])
        << "\"; name one with --callsign:\n";
    for (const auto& a : found) print(a, err);
    return 1;
  }
  const auto stored = storage.activity(found[0].registration_id, found[0].activity_id);
  if (!stored) {
    err << "corvane-service: the net was deleted meanwhile\n";
    return 1;
  }
  // Parses without exceptions. Text that is not valid JSON is kept as a JSON string, so one
  // damaged part does not stop the export.
  const auto parsed = [](const std::string& t) {
    Json j = Json::parse(t, nullptr, false);
    return j.is_discarded() ? Json(t) : j;
  };
  // Builds the same members as the "save" object in Api::get_checkins; keep the two in step.
  Json save = Json::object();
  save["activityId"] = stored->sent_id.empty() ? stored->activity_id : stored->sent_id;
  save["activityConfig"] = parsed(stored->activity_config);
  Json records = Json::array();
  for (const auto& r : stored->records) records.push_back(parsed(r.body));
  save["records"] = std::move(records);
  save["profileStats"] = parsed(stored->profile_stats);
  save["client"] = parsed(stored->client);
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw. Characters outside ASCII are written as they are.
  const std::string text = o.format == "adif" ? adif_of_save(save, std::chrono::system_clock::now())
                                              : save.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  if (o.out.empty()) {
    out << text;
    return 0;
  }
  if (!write_new_file(o.out, text, err)) return 1;
  out << "wrote " << std::filesystem::absolute(o.out).string() << " (" << stored->records.size() << " records)\n";
  return 0;
}

}  // namespace

int run_admin_command(const std::vector<std::string>& args, Storage& storage, std::ostream& out, std::ostream& err) {
  Options o;
  // Options are checked before any storage call, so a mistyped one changes nothing.
  if (!read_options(args, 0, o, err)) return 2;
  try {
    if (o.words.size() >= 2 && o.words[0] == "registrations") {
      if (o.words[1] == "list" && o.words.size() == 2) {
        const auto list = storage.registrations(o.all);
        if (list.empty()) out << (o.all ? "no registrations\n" : "no registrations waiting for review\n");
        // Who holds a key, so that a request for a callsign that has one stands out.
        std::map<std::string, std::string> holders;
        // Reads the full list even without --all, because o.all may have left the approved
        // registrations out of the list being shown.
        for (const auto& r : storage.registrations(true)) {
          if (r.status == "approved") holders[r.callsign] = short_id(r.id);
        }
        for (const auto& r : list) {
          const auto h = holders.find(r.callsign);
          // The holder is shown beside pending requests alone; elsewhere the empty string
          // suppresses that column.
          print(r, out, r.status == "pending" && h != holders.end() ? h->second : "");
        }
        return 0;
      }
      if (o.words[1] == "approve") return approve(storage, o, out, err);
      if (o.words[1] == "refuse") return refuse(storage, o, out, err);
      if (o.words[1] == "delete") return delete_registration(storage, o, out, err);
    }
    if (o.words.size() >= 2 && o.words[0] == "nets") return nets(storage, o, out, err);
    // Without a date, purge falls through to the usage text and deletes nothing.
    if (o.words.size() == 1 && o.words[0] == "purge" && !o.saves_before.empty()) {
      const auto count = storage.purge_saves_before(o.saves_before);
      out << "deleted " << count << " saved net" << (count == 1 ? "" : "s") << " last saved before " << o.saves_before
          << "\n";
      return 0;
    }
    if (o.words.size() == 2 && o.words[0] == "backup") {
      storage.backup(o.words[1]);
      out << "backed up to " << std::filesystem::absolute(o.words[1]).string() << "\n";
      return 0;
    }
    // Must stand before the plain events branch, which matches the same single word and would
    // print totals instead of purging.
    if (o.words.size() == 1 && o.words[0] == "events" && !o.purge_before.empty()) {
      const auto count = storage.purge_events_before(o.purge_before);
      out << "deleted " << count << " daily event total" << (count == 1 ? "" : "s") << " before " << o.purge_before
          << "\n";
      return 0;
    }
    if (o.words.size() == 1 && o.words[0] == "events") {
      // With the default of 30, a run on 31 March counts from 1 March.
      const auto since = utc_day(std::chrono::system_clock::now() - std::chrono::hours(24) * o.days);
      const auto totals = storage.event_totals(since);
      if (totals.empty()) out << "no events since " << since << "\n";
      for (const auto& t : totals) {
        out << t.key.day << '\t' << printable(t.key.event) << '\t' << printable(t.key.app_version) << '\t' << t.key.edition << '\t'
            << t.key.language << '\t' << t.total << '\n';
      }
      return 0;
    }
  } catch (const StorageError& e) {
    err << "corvane-service: " << e.what() << "\n";
    return 1;
  }
  // Reached when no branch above returned, including a known command with the wrong number of
  // words.
  err << kUsage;
  return 2;
}

}  // namespace corvane::service
