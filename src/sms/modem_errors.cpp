#include "sms/modem_errors.h"

#include <cstddef>


namespace sms {
namespace {

struct Known {
  int code;
  ErrorMeaning meaning;
};

constexpr Known kCms[] = {
    // The network's causes.
    {1, {"unassigned number", Blame::number}},
    {8, {"operator determined barring", Blame::set_up}},
    {10, {"call barred", Blame::set_up}},
    {21, {"short message transfer rejected", Blame::later}},
    {27, {"destination out of service", Blame::number}},
    {28, {"unidentified subscriber", Blame::number}},
    {29, {"facility rejected", Blame::set_up}},
    {30, {"unknown subscriber", Blame::number}},
    {38, {"network out of order", Blame::later}},
    {41, {"temporary failure", Blame::later}},
    {42, {"congestion", Blame::later}},
    {47, {"resources unavailable", Blame::later}},
    {50, {"requested facility not subscribed", Blame::set_up}},
    {69, {"requested facility not implemented", Blame::set_up}},
    {81, {"invalid short message transfer reference value", Blame::modem}},
    {95, {"invalid message", Blame::message}},
    {96, {"invalid mandatory information", Blame::message}},
    {97, {"message type non-existent or not implemented", Blame::message}},
    {98, {"message not compatible with short message protocol state", Blame::message}},
    {99, {"information element non-existent or not implemented", Blame::message}},
    {111, {"protocol error", Blame::later}},
    {127, {"interworking, unspecified", Blame::later}},
    // The SMS centre's.
    {128, {"telematic interworking not supported", Blame::message}},
    {129, {"short message type 0 not supported", Blame::message}},
    {130, {"cannot replace short message", Blame::message}},
    {143, {"unspecified protocol identifier error", Blame::message}},
    {144, {"data coding scheme not supported", Blame::message}},
    {145, {"message class not supported", Blame::message}},
    {159, {"unspecified data coding scheme error", Blame::message}},
    {160, {"command cannot be actioned", Blame::message}},
    {161, {"command unsupported", Blame::message}},
    {175, {"unspecified command error", Blame::message}},
    {176, {"message not supported", Blame::message}},
    {192, {"SMS centre busy", Blame::later}},
    {193, {"no SMS centre subscription", Blame::set_up}},
    {194, {"SMS centre system failure", Blame::later}},
    {195, {"invalid destination address", Blame::number}},
    {196, {"destination barred", Blame::number}},
    {197, {"message rejected as a duplicate", Blame::message}},
    {198, {"validity period format not supported", Blame::message}},
    {199, {"validity period not supported", Blame::message}},
    {208, {"SIM message storage full", Blame::modem}},
    {209, {"no message storage in the SIM", Blame::modem}},
    {210, {"error in the modem", Blame::modem}},
    {211, {"memory capacity exceeded", Blame::modem}},
    {212, {"SIM application toolkit busy", Blame::later}},
    {213, {"SIM data download error", Blame::modem}},
    {255, {"unspecified error", Blame::later}},
    // The modem's and the SIM's.
    {300, {"modem failure", Blame::modem}},
    {301, {"the modem's message service reserved", Blame::modem}},
    {302, {"operation not allowed", Blame::modem}},
    {303, {"operation not supported", Blame::modem}},
    {304, {"invalid PDU mode parameter", Blame::message}},
    {305, {"invalid text mode parameter", Blame::message}},
    {310, {"SIM not inserted", Blame::set_up}},
    {311, {"SIM PIN required", Blame::set_up}},
    {312, {"PH-SIM PIN required", Blame::set_up}},
    {313, {"SIM failure", Blame::set_up}},
    {314, {"SIM busy", Blame::later}},
    {315, {"SIM wrong", Blame::set_up}},
    {316, {"SIM PUK required", Blame::set_up}},
    {317, {"SIM PIN2 required", Blame::set_up}},
    {318, {"SIM PUK2 required", Blame::set_up}},
    {320, {"memory failure", Blame::modem}},
    {321, {"invalid memory index", Blame::modem}},
    {322, {"memory full", Blame::modem}},
    {330, {"SMS centre address unknown", Blame::set_up}},
    {331, {"no network service", Blame::set_up}},
    {332, {"network timeout", Blame::later}},
    {340, {"no acknowledgement expected", Blame::modem}},
    {500, {"unknown error", Blame::modem}},
};

constexpr Known kCme[] = {
    {0, {"phone failure", Blame::modem}},
    {3, {"operation not allowed", Blame::modem}},
    {4, {"operation not supported", Blame::modem}},
    {5, {"PH-SIM PIN required", Blame::set_up}},
    {10, {"SIM not inserted", Blame::set_up}},
    {11, {"SIM PIN required", Blame::set_up}},
    {12, {"SIM PUK required", Blame::set_up}},
    {13, {"SIM failure", Blame::set_up}},
    {14, {"SIM busy", Blame::later}},
    {15, {"SIM wrong", Blame::set_up}},
    {16, {"incorrect password", Blame::set_up}},
    {17, {"SIM PIN2 required", Blame::set_up}},
    {18, {"SIM PUK2 required", Blame::set_up}},
    {30, {"no network service", Blame::set_up}},
    {31, {"network timeout", Blame::later}},
    {32, {"network not allowed, emergency calls only", Blame::set_up}},
    {100, {"unknown error", Blame::modem}},
};

template <std::size_t N>
const ErrorMeaning* find(const Known (&table)[N], int code) {
  for (const Known& k : table)
    if (k.code == code) return &k.meaning;
  return nullptr;
}

}  // namespace

ErrorMeaning cms_error(int code) {
  if (const ErrorMeaning* m = find(kCms, code)) return *m;
  if (code >= 0 && code <= 127) return {"refused by the network", Blame::later};
  if (code >= 128 && code <= 255) return {"refused by the SMS centre", Blame::message};
  if (code >= 300 && code <= 511) return {"refused by the modem or the SIM", Blame::modem};
  return {"the modem maker's own error", Blame::modem};
}

ErrorMeaning cme_error(int code) {
  if (const ErrorMeaning* m = find(kCme, code)) return *m;
  return {"the modem's own error", Blame::modem};
}

}  // namespace sms
