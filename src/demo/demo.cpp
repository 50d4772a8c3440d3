#include "demo/demo.h"

#include <string>

namespace sim {

DemoLine::DemoLine(pc::Machine& m, const char* typed, const char* number, const char* password)
    : caller_(m), modem_(m), script_(m) {
  // A person types at a few keys a second and reads a moment before answering.
  constexpr pc::Nanos kKey = 180 * pc::kMillisecond;
  constexpr pc::Nanos kRead = 1500 * pc::kMillisecond;
  modem_.add_callee(number, Callee::answers(caller_, 2));
  modem_.connect_caller(caller_, 2400);
  script_.when_caller_sees(caller_, "(Y/n)").after(kRead).type(caller_, "Y\r", kKey);
  script_.when_caller_sees(caller_, "number to call:").after(kRead)
      .type(caller_, std::string(typed) + "\r", kKey);
  script_.when_caller_sees(caller_, "To Continue").after(kRead).type(caller_, " ", kKey);
  script_.when_caller_gets(caller_, "password:").after(kRead)
      .type(caller_, std::string(password) + "\r", kKey);
}

}  // namespace sim
