// The text a caller is sent with the code: the sysop's words, with the BBS's
// name and the code put in where they say, made to fit one message.
#pragma once

#include <string>
#include <string_view>

namespace sms {

constexpr const char kDefaultMessage[] = "{bbs}: your code is {code}. It is valid for 10 minutes.";

// Whether `text` can be the message: {code} in it at least once, no other
// {...} than {bbs} and {code}, nothing but characters sent as they are
// (sms/gsm_text.h), and room in one message for every code. The BBS's name
// takes what room is left. False with *why saying what is wrong.
bool check_message(std::string_view text, std::string* why);

// The message with the code (digits) and the BBS's name put in; the name
// (UTF-8) made sendable and cut so that the whole fits one message. `text`
// must pass check_message.
std::string compose_message(std::string_view text, std::string_view bbs, std::string_view code);

}  // namespace sms
