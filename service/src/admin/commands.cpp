/*
 * Carries out one administrator command against the given storage. The whole argument list is
 * first split into options and plain words, so options may stand anywhere, and the words then
 * choose the action. Approving and refusing both resolve their reference to exactly one
 * registration before they change anything. Results go to `out` and complaints to `err`; the
 * return value is 0 for success, 1 for a command that could not be done and 2 for wrong usage.
 */
#include "admin/commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "api/payloads.hpp"
#include "util.hpp"

namespace corvane::service {

const char* const kUsage =
    "usage: corvane-service                       run the service (settings from the environment)\n"
    "       corvane-service registrations list [--all]\n"
    "       corvane-service registrations approve <id-prefix|callsign> [--out <file>] [--reissue]\n"
    "       corvane-service registrations refuse <id-prefix|callsign> [--note <text>]\n"
    "       corvane-service events [--days <n>]\n";

namespace {

// `words` keeps what is left when the options are taken out: "registrations approve ab12 --out
// k.json" gives three words and out = "k.json".
struct Options {
  std::vector<std::string> words;
  std::string out;
  std::string note;
  bool all = false;
  bool reissue = false;
  int days = 30;
};

bool read_options(const std::vector<std::string>& args, std::size_t from, Options& o, std::ostream& err) {
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    // `i` is captured by reference, so taking a value also moves the loop past it. The next
    // argument is taken as it is, even when it starts with "--".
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
    else if (a == "--out") { if (!value(o.out)) return false; }
    else if (a == "--note") { if (!value(o.note)) return false; }
    else if (a == "--days") {
      std::string d;
      if (!value(d)) return false;
      // Digits only, and at most five of them, keep std::stoi from throwing: the largest value is
      // 99999.
      if (d.empty() || d.size() > 5 || d.find_first_not_of("0123456789") != std::string::npos) {
        err << "corvane-service: --days needs a whole number\n";
        return false;
      }
      o.days = std::stoi(d);
    } else if (a.rfind("--", 0) == 0) {
      err << "corvane-service: unknown option " << a << "\n";
      return false;
    } else {
      o.words.push_back(a);
    }
  }
  return true;
}

// Eight characters are more than the four a reference needs, so a printed id can be typed back
// into a command. A shorter id is returned whole.
std::string short_id(const std::string& id) { return id.substr(0, 8); }

void print(const Registration& r, std::ostream& out) {
  out << short_id(r.id) << '\t' << r.submitted_at << '\t' << r.status << '\t' << r.callsign << '\t'
      << r.crac_certificate << '\t' << r.qth << '\t' << r.repeater;
  // The note is an eighth column that is present only when there is a note.
  if (!r.review_note.empty()) out << '\t' << r.review_note;
  out << '\n';
}

// One registration by reference, or nothing after saying why.
std::optional<Registration> pick(Storage& storage, const std::string& reference, std::ostream& err) {
  const auto found = storage.find_registrations(reference);
  if (found.empty()) {
    err << "corvane-service: no registration matches \"" << reference
        << "\" (give the start of its id, at least 4 characters, or the callsign of a pending one)\n";
    return std::nullopt;
  }
  if (found.size() > 1) {
    // An ambiguous reference is never settled by guessing; the matches are listed so that a longer
    // id prefix can be given.
    err << "corvane-service: \"" << reference << "\" matches " << found.size() << " registrations:\n";
    for (const auto& r : found) print(r, err);
    return std::nullopt;
  }
  return found.front();
}

// Written only when no file of that name exists, readable by the owner alone.
bool write_new_file(const std::string& path, const std::string& text, std::ostream& err) {
  // O_EXCL joins the check and the creation in one step, so an existing key file is never
  // overwritten. The mode applies from the start, and the key is at no time readable by others.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    err << "corvane-service: cannot create " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text; `done` marks where the next round goes on.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err << "corvane-service: cannot write " << path << ": " << std::strerror(errno) << "\n";
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // A write error may show up only at this point, so success is reported after both calls, before
  // the caller records the key.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    err << "corvane-service: cannot write " << path << ": " << std::strerror(errno) << "\n";
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

int approve(Storage& storage, const Options& o, std::ostream& out, std::ostream& err) {
  // The count includes "registrations" and "approve", which leaves exactly one reference.
  if (o.words.size() != 3) {
    err << kUsage;
    return 2;
  }
  const auto r = pick(storage, o.words[2], err);
  if (!r) return 1;
  if (r->status == "approved" && !o.reissue) {
    err << "corvane-service: " << short_id(r->id) << " " << r->callsign
        << " is already approved; --reissue gives it a new key and ends the old one\n";
    return 1;
  }
  const std::string key = random_key();
  const std::string now = utc_now_iso();
  const std::string path = o.out.empty() ? "HAM-callsign-db-key-" + r->callsign + ".json" : o.out;
  // The file comes first: an approval whose key nobody holds would help no one.
  if (!write_new_file(path, key_file_text(r->callsign, key, now), err)) return 1;
  try {
    // Storage gets only the hash, so the file just written is the one place that holds the key
    // itself.
    const auto superseded = storage.approve(r->id, sha256_hex(key), now);
    for (const auto& old : superseded) {
      out << "superseded " << short_id(old) << " " << r->callsign << " (its key no longer works)\n";
    }
  } catch (...) {
    ::unlink(path.c_str());
    // The file is already removed, as its key was not put into force. run_admin_command turns a
    // StorageError into exit code 1.
    throw;
  }
  out << "approved " << short_id(r->id) << " " << r->callsign << "; verification key file: "
      << std::filesystem::absolute(path).string() << "\n"
      << "Give this file to the operator. Only a hash of the key is kept; it cannot be shown again.\n";
  return 0;
}

int refuse(Storage& storage, const Options& o, std::ostream& out, std::ostream& err) {
  if (o.words.size() != 3) {
    err << kUsage;
    return 2;
  }
  const auto r = pick(storage, o.words[2], err);
  if (!r) return 1;
  storage.refuse(r->id, o.note, utc_now_iso());
  // `r` was read before the change, so its status still tells whether a working approval was
  // ended.
  out << (r->status == "approved" ? "revoked " : "refused ") << short_id(r->id) << " " << r->callsign << "\n";
  return 0;
}

}  // namespace

int run_admin_command(const std::vector<std::string>& args, Storage& storage, std::ostream& out, std::ostream& err) {
  Options o;
  if (!read_options(args, 0, o, err)) return 2;
  try {
    if (o.words.size() >= 2 && o.words[0] == "registrations") {
      if (o.words[1] == "list" && o.words.size() == 2) {
        const auto list = storage.registrations(o.all);
        if (list.empty()) out << (o.all ? "no registrations\n" : "no registrations waiting for review\n");
        for (const auto& r : list) print(r, out);
        return 0;
      }
      if (o.words[1] == "approve") return approve(storage, o, out, err);
      if (o.words[1] == "refuse") return refuse(storage, o, out, err);
    }
    if (o.words.size() == 1 && o.words[0] == "events") {
      // Counts back in whole days of 24 hours: with the default of 30, a run on 31 March starts at
      // 1 March.
      const auto since = utc_day(std::chrono::system_clock::now() - std::chrono::hours(24) * o.days);
      const auto totals = storage.event_totals(since);
      if (totals.empty()) out << "no events since " << since << "\n";
      for (const auto& t : totals) {
        out << t.key.day << '\t' << t.key.event << '\t' << t.key.app_version << '\t' << t.key.edition << '\t'
            << t.key.language << '\t' << t.total << '\n';
      }
      return 0;
    }
  } catch (const StorageError& e) {
    err << "corvane-service: " << e.what() << "\n";
    return 1;
  }
  // Reached by whatever matched no command, including no words at all or extra words after "list"
  // or "events".
  err << kUsage;
  return 2;
}

}  // namespace corvane::service
