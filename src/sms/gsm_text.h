// The text of a message as a GSM modem takes it in text mode. Only the
// characters that the GSM 7-bit default alphabet and ASCII have at the same
// code are sent: letters, digits, space, ! " # % & ' ( ) * + , - . / : ; < = > ?
// and the line feed. Those go out the same whichever character set the modem
// believes it was given ("GSM" or "IRA"), never as a control of the text
// entry (Ctrl-Z ends it, ESC abandons it), and one message holds 160 of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sms {

constexpr std::size_t kTextMax = 160;

// Whether `c` is one of the characters sent as they are.
bool sendable_char(char c);

// Whether `text` can go as it is: nothing but sendable characters, and at
// most kTextMax of them. False with *why (when given) saying what is wrong.
bool sendable(std::string_view text, std::string* why = nullptr);

// `text` (UTF-8) made sendable: a sendable character kept, a line end (CR,
// CR LF) a line feed, a tab a space, a Latin letter with an accent its plain
// letter (é e, Ñ N, ß ss), anything else '?'. Not cut to kTextMax. Returns
// how many characters were replaced (an accent taken off counts).
std::size_t make_sendable(std::string_view text, std::string* out);

}  // namespace sms
