/*
 * Checks, repairs, splits, trims and compares text given as raw bytes. `valid_sequence` is the
 * strict UTF-8 step behind `valid_utf8`, `utf8_lossy` and `first_pieces`, while `next_code_point`
 * decodes without checking and feeds the white space tests. The trimming and splitting functions
 * return views into the caller's text, so that text must outlive them; `utf8_lossy` builds a new
 * string.
 */
#include "server/text.hpp"

#include <cstdint>

namespace corvane {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Length of the valid UTF-8 sequence at the start of s, or 0 with `consumed` set to the bytes
// that form the maximal invalid prefix (at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t& consumed) {
  // Reads the first byte at once, so s must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // These bounds apply to the second byte only; the branches below narrow them where a plain
  // continuation byte could still give a forbidden value.
  unsigned char lo = 0x80, hi = 0xBF;
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
  } else if (b0 == 0xE0) {
    // A smaller second byte would spend three bytes on a value below U+0800, which fits in two.
    need = 2, lo = 0xA0;
  } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
    need = 2;
  } else if (b0 == 0xED) {
    // ED followed by A0 or more would give the surrogates U+D800 to U+DFFF.
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    // F0 followed by less than 90 would give a value below U+10000, which fits in three bytes.
    need = 3, lo = 0x90;
  } else if (in(b0, 0xF1, 0xF3)) {
    need = 3;
  } else if (b0 == 0xF4) {
    // F4 90 would already start at U+110000, past the last code point.
    need = 3, hi = 0x8F;
  } else {
    // 80 to C1 and F5 to FF cannot start a sequence, so just this one byte is given up.
    consumed = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= s.size()) {
      consumed = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[k]);
    const bool ok = k == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
    if (!ok) {
      // The bad byte is left for the next round: E2 82 41 gives consumed 2, so `utf8_lossy` writes
      // one replacement and then keeps the `A`.
      consumed = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The length comes from the first byte alone. C2 A0 takes one extra byte and gives (02 << 6) |
  // 20 = A0, the no-break space.
  int extra = b0 < 0x80 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1Fu) : extra == 2 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  ++i;
  // A sequence cut short by the end of s yields the bits read so far.
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t len = valid_sequence(bytes.substr(i), consumed);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t len = valid_sequence(bytes.substr(i), consumed);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      // `consumed` is at least 1 here, so the loop moves on.
      i += consumed;
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t i = start;
    if (!is_unicode_space(next_code_point(text, i))) break;
    start = i;
  }
  std::size_t end = start;  // end of the last non-space code point
  for (std::size_t i = start; i < text.size();) {
    // `end` moves only past non-space, so inner spaces stay and trailing ones fall away; text of
    // spaces alone gives an empty view.
    if (!is_unicode_space(next_code_point(text, i))) end = i;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const bool space = is_unicode_space(next_code_point(text, i));
    if (space && piece_start != std::string_view::npos) {
      pieces.push_back(text.substr(piece_start, at - piece_start));
      piece_start = std::string_view::npos;
    } else if (!space && piece_start == std::string_view::npos) {
      piece_start = at;
    }
  }
  // A piece that runs to the end of the text has no space after it to close it.
  if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::vector<std::string_view> first_pieces(std::string_view bytes, std::size_t max_pieces) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = std::string_view::npos;
  // Stops once enough pieces are closed, so the rest of a long line is not scanned.
  for (std::size_t i = 0; i < bytes.size() && pieces.size() < max_pieces;) {
    const std::size_t at = i;
    bool space = false;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      space = is_unicode_space(static_cast<unsigned char>(bytes[i]));
      ++i;
    } else {
      std::size_t consumed = 0;
      const std::size_t len = valid_sequence(bytes.substr(i), consumed);
      if (len > 0) {
        std::size_t k = i;
        space = is_unicode_space(next_code_point(bytes.substr(0, i + len), k));
        i += len;
      } else {
        // Invalid bytes count as part of a piece, not as space, and stay unchanged in the view.
        i += consumed;
      }
    }
    if (space && piece_start != std::string_view::npos) {
      pieces.push_back(bytes.substr(piece_start, at - piece_start));
      piece_start = std::string_view::npos;
    } else if (!space && piece_start == std::string_view::npos) {
      piece_start = at;
    }
  }
  if (piece_start != std::string_view::npos && pieces.size() < max_pieces) pieces.push_back(bytes.substr(piece_start));
  return pieces;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded; other bytes must match exactly, whatever the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // One CR is removed per line: `a\r\nb\n` gives `a`, `b` and an empty last line, and empty text
    // gives one empty line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

}  // namespace corvane
