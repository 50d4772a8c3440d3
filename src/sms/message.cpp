#include "sms/message.h"

#include <cstdio>
#include <vector>

#include "sms/gsm_text.h"

namespace sms {
namespace {

struct Piece {
  enum class Kind { text, bbs, code } kind;
  std::string_view text;  // for text
};

// The text cut at its placeholders. False with *why at a brace that opens
// none of them.
bool pieces(std::string_view t, std::vector<Piece>* out, std::string* why) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '{' && t[i] != '}') continue;
    const std::string_view rest = t.substr(i);
    Piece::Kind kind;
    std::size_t len = 0;
    if (rest.substr(0, 5) == "{bbs}") {
      kind = Piece::Kind::bbs;
      len = 5;
    } else if (rest.substr(0, 6) == "{code}") {
      kind = Piece::Kind::code;
      len = 6;
    } else {
      if (why) {
        const std::size_t close = rest.find('}');
        *why = "'" + std::string(rest.substr(0, close == std::string_view::npos ? 1 : close + 1)) +
               "' is no place for a value: the message takes {bbs} (the BBS's name) and {code}";
      }
      return false;
    }
    if (i > start) out->push_back({Piece::Kind::text, t.substr(start, i - start)});
    out->push_back({kind, {}});
    i += len - 1;
    start = i + 1;
  }
  if (start < t.size()) out->push_back({Piece::Kind::text, t.substr(start)});
  return true;
}

struct Room {
  std::size_t fixed = 0;  // the text's own characters and the codes
  int names = 0;          // the places of the BBS's name
  int codes = 0;
};

Room room_of(const std::vector<Piece>& ps, std::size_t code_length) {
  Room r;
  for (const Piece& p : ps) {
    if (p.kind == Piece::Kind::text) r.fixed += p.text.size();
    if (p.kind == Piece::Kind::code) {
      r.fixed += code_length;
      ++r.codes;
    }
    if (p.kind == Piece::Kind::bbs) ++r.names;
  }
  return r;
}

constexpr std::size_t kCodeLength = 6;

}  // namespace

bool check_message(std::string_view text, std::string* why) {
  std::vector<Piece> ps;
  if (!pieces(text, &ps, why)) return false;
  for (const Piece& p : ps) {
    if (p.kind != Piece::Kind::text) continue;
    for (std::size_t j = 0; j < p.text.size(); ++j) {
      const char c = p.text[j];
      if (sendable_char(c)) continue;
      if (why) {
        const auto b = static_cast<unsigned>(static_cast<unsigned char>(c));
        char shown[16];
        if (b >= 0x20 && b < 0x7F)
          std::snprintf(shown, sizeof shown, "'%c'", c);
        else
          std::snprintf(shown, sizeof shown, "byte 0x%02X", b);
        const auto at = static_cast<std::size_t>(p.text.data() - text.data()) + j + 1;
        *why = "character " + std::to_string(at) + " of the message (" + shown +
               ") is not one a text message carries as it is (letters, digits, blanks and . , : ; ! ? ' \" - + * / ( ) # % & < = >)";
      }
      return false;
    }
  }
  const Room r = room_of(ps, kCodeLength);
  if (r.codes == 0) {
    if (why) *why = "the message has no {code}: the caller would get no code";
    return false;
  }
  if (r.fixed > kTextMax) {
    if (why)
      *why = "the message is " + std::to_string(r.fixed) + " characters with its code, more than the " +
             std::to_string(kTextMax) + " of one text message";
    return false;
  }
  return true;
}

std::string compose_message(std::string_view text, std::string_view bbs, std::string_view code) {
  std::vector<Piece> ps;
  if (!pieces(text, &ps, nullptr)) return {};
  const Room r = room_of(ps, code.size());
  std::string name;
  make_sendable(bbs, &name);
  // A name of blanks or of nothing sendable says nothing.
  while (!name.empty() && (name.back() == ' ' || name.back() == '\n')) name.pop_back();
  if (r.names > 0) {
    const std::size_t left = r.fixed < kTextMax ? kTextMax - r.fixed : 0;
    const std::size_t each = left / static_cast<std::size_t>(r.names);
    if (name.size() > each) name.resize(each);
    while (!name.empty() && name.back() == ' ') name.pop_back();
  }
  std::string out;
  for (const Piece& p : ps) {
    switch (p.kind) {
      case Piece::Kind::text: out += p.text; break;
      case Piece::Kind::bbs: out += name; break;
      case Piece::Kind::code: out += code; break;
    }
  }
  return out;
}

}  // namespace sms
