#include "pc/uart.h"

#include <algorithm>

#include "pc/pic.h"
#include "pc/trace.h"

namespace pc {
namespace {

constexpr std::uint8_t kLsrErrorBits = Uart::kLsrOe | Uart::kLsrPe | Uart::kLsrFe | Uart::kLsrBi;
constexpr std::uint8_t kRxErrorBits = Uart::kLsrPe | Uart::kLsrFe | Uart::kLsrBi;

constexpr std::uint8_t kTriggerLevels[4] = {1, 4, 8, 14};

std::uint8_t entry_errors(std::uint16_t e) { return static_cast<std::uint8_t>(e >> 8); }

}  // namespace

Uart::Uart(Machine& m, UartModel model)
    : m_(m),
      model_(model),
      tx_retry_(m, [this] {
        pump_tx();
        notify();
      }),
      rx_timeout_(m, [this] {
        if (fifo_on_ && rx_count_ > 0) timeout_pending_ = true;
        notify();
      }),
      rx_room_(m, [this] {
        if (line_) line_->rx_space_freed();
      }) {}

Uart::~Uart() {
  if (line_) line_->attach(nullptr);
}

// --- registers

const char* Uart::register_name(int reg, bool write, bool dlab) {
  switch (reg & 7) {
    case kRbr: return dlab ? "DLL" : write ? "THR" : "RBR";
    case kIer: return dlab ? "DLM" : "IER";
    case kIir: return write ? "FCR" : "IIR";
    case kLcr: return "LCR";
    case kMcr: return "MCR";
    case kLsr: return "LSR";
    case kMsr: return "MSR";
    default: return "SCR";
  }
}

std::uint8_t Uart::read(int reg) {
  const bool dlab = lcr_ & kLcrDlab;
  std::uint8_t v = 0;
  switch (reg & 7) {
    case kRbr:
      v = dlab ? static_cast<std::uint8_t>(divisor_) : read_rbr();
      break;
    case kIer:
      v = dlab ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
      break;
    case kIir:
      v = read_iir();
      break;
    case kLcr:
      v = lcr_;
      break;
    case kMcr:
      v = mcr_;
      break;
    case kLsr:
      v = read_lsr();
      break;
    case kMsr:
      v = read_msr();
      break;
    default:  // kScr
      v = scr_;
      break;
  }
  notify();
  return v;
}

void Uart::write(int reg, std::uint8_t value) {
  const bool dlab = lcr_ & kLcrDlab;
  switch (reg & 7) {
    case kThr:
      if (dlab) divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      else write_thr(value);
      break;
    case kIer:
      if (dlab) divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | value << 8);
      else write_ier(value);
      break;
    case kFcr:
      write_fcr(value);
      break;
    case kLcr:
      write_lcr(value);
      break;
    case kMcr:
      write_mcr(value);
      break;
    case kLsr:
    case kMsr:
      break;  // LSR and MSR writes are the factory's test mode
    default:  // kScr
      scr_ = value;
      break;
  }
  notify();
}

std::uint8_t Uart::lsr() const {
  std::uint8_t v = lsr_errors_;
  if (rx_count_ > 0) v |= kLsrDr;
  if (tx_count_ == 0) {
    v |= kLsrThre;
    // TEMT waits until the line has really sent what it took.
    if (loopback() || !line_ || line_->tx_empty()) v |= kLsrTemt;
  }
  if (fifo_on_ && fifo_error_) v |= kLsrFifoError;
  return v;
}

std::uint8_t Uart::interrupt_id() const {
  if ((ier_ & kIerLineStatus) && (lsr_errors_ & kLsrErrorBits)) return kIirLineStatus;
  if (ier_ & kIerRxData) {
    if (rx_count_ >= rx_trigger()) return kIirRxData;
    if (timeout_pending_) return kIirTimeout;
  }
  if ((ier_ & kIerThre) && thre_pending_) return kIirThre;
  if ((ier_ & kIerModem) && msr_delta_) return kIirModem;
  return kIirNone;
}

LineSettings Uart::settings() const {
  LineSettings s;
  s.bps = divisor_ ? kClockBps / divisor_ : 0;
  s.data_bits = static_cast<std::uint8_t>(5 + (lcr_ & kLcrWordLength));
  s.stop_bits = (lcr_ & kLcrTwoStops) ? 2 : 1;
  if (!(lcr_ & kLcrParity)) s.parity = 'N';
  else if (lcr_ & kLcrStick) s.parity = (lcr_ & kLcrEven) ? 'S' : 'M';  // stick parity
  else s.parity = (lcr_ & kLcrEven) ? 'E' : 'O';
  s.break_on = lcr_ & kLcrBreak;
  return s;
}

// --- receiver

std::size_t Uart::rx_space() const { return rx_capacity() - std::min(rx_count_, rx_capacity()); }

void Uart::line_rx(std::uint8_t byte) {
  if (loopback()) return;  // the receiver input is disconnected
  receive(byte, 0);
}

void Uart::line_rx_error(std::uint8_t byte, std::uint8_t lsr_errors) {
  if (loopback()) return;
  receive(byte, lsr_errors & kRxErrorBits);
}

void Uart::receive(std::uint8_t byte, std::uint8_t errors) {
  if (errors)
    if (Trace* t = m_.trace()) t->line_errors(base_, errors);
  const auto entry = static_cast<std::uint16_t>(byte | errors << 8);
  if (rx_count_ >= rx_capacity()) {
    lsr_errors_ |= kLsrOe;
    if (!fifo_on_) {
      // A plain holding register takes the new character; the unread one is destroyed.
      rx_[rx_head_] = entry;
      lsr_errors_ |= errors;
    }
    // A full FIFO keeps its bytes; the character in the shift register is lost.
  } else {
    rx_[(rx_head_ + rx_count_) % kFifoSize] = entry;
    // An error shows in the LSR once its character is the next to be read.
    if (rx_count_ == 0) lsr_errors_ |= errors;
    ++rx_count_;
    if (errors) fifo_error_ = true;
  }
  timeout_pending_ = false;
  restart_rx_timeout();
  notify();
}

std::uint8_t Uart::read_rbr() {
  if (rx_count_ == 0) return rbr_last_;
  rbr_last_ = static_cast<std::uint8_t>(rx_[rx_head_]);
  rx_head_ = (rx_head_ + 1) % kFifoSize;
  --rx_count_;
  if (rx_count_ > 0) lsr_errors_ |= entry_errors(rx_[rx_head_]);
  timeout_pending_ = false;
  restart_rx_timeout();
  m_.note_activity();
  notify();
  // The line hears of the room at the next instruction boundary, which inside
  // the receive handler means once the handler is done: a line that refilled
  // the FIFO from the read itself would never let the handler find it empty.
  if (line_ && !rx_room_.armed()) rx_room_.arm(m_.now());
  return rbr_last_;
}

void Uart::clear_rx() {
  rx_head_ = rx_count_ = 0;
  fifo_error_ = false;
  timeout_pending_ = false;
  rx_timeout_.cancel();
}

bool Uart::rx_has_errors() const {
  for (std::size_t i = 0; i < rx_count_; ++i)
    if (entry_errors(rx_[(rx_head_ + i) % kFifoSize])) return true;
  return false;
}

void Uart::restart_rx_timeout() {
  if (fifo_on_ && rx_count_ > 0)
    rx_timeout_.arm(m_.now() + 4 * char_time(settings()));
  else
    rx_timeout_.cancel();
}

std::uint8_t Uart::read_lsr() {
  const std::uint8_t v = lsr();
  lsr_errors_ = 0;
  fifo_error_ = fifo_on_ && rx_has_errors();
  return v;
}

// --- transmitter

void Uart::write_thr(std::uint8_t v) {
  m_.note_activity();
  thre_pending_ = false;
  if (tx_count_ < (fifo_on_ ? kFifoSize : 1)) {
    tx_[(tx_head_ + tx_count_) % kFifoSize] = v;
    ++tx_count_;
  } else if (!fifo_on_) {
    tx_[tx_head_] = v;  // the holding register is overwritten
  }
  // A full FIFO drops the byte.
  pump_tx();
}

void Uart::pump_tx() {
  if (pumping_ || tx_count_ == 0) return;
  pumping_ = true;
  while (tx_count_ > 0) {
    const std::uint8_t b = tx_[tx_head_];
    if (!loopback() && line_ && !line_->try_send(b)) {
      const Nanos at = line_->tx_ready_at();
      if (at != kNever) tx_retry_.arm(std::max(at, m_.now() + 1));
      break;
    }
    tx_head_ = (tx_head_ + 1) % kFifoSize;
    --tx_count_;
    if (tx_count_ == 0) {
      thre_pending_ = true;
      tx_retry_.cancel();
    }
    // With nothing plugged in the byte vanishes.
    if (loopback()) receive(b, 0);
  }
  pumping_ = false;
}

void Uart::line_tx_ready() {
  pump_tx();
  notify();
}

// --- control registers

void Uart::write_ier(std::uint8_t v) {
  const std::uint8_t old = ier_;
  ier_ = v & kIerMask;
  // Enabling the THRE interrupt while the holding register is empty raises it.
  if ((ier_ & kIerThre) && !(old & kIerThre) && tx_count_ == 0) thre_pending_ = true;
}

void Uart::write_fcr(std::uint8_t v) {
  if (model_ == UartModel::k8250) return;
  if (!(v & kFcrEnable)) {
    // The other bits only program with bit 0 set.
    if (fifo_on_) {
      fifo_on_ = false;
      clear_rx();
      // Back to a single holding register: its byte still goes out, so a byte
      // written just before the FIFOs are turned off is not lost.
      tx_count_ = std::min<std::size_t>(tx_count_, 1);
    }
    return;
  }
  fifo_on_ = true;
  trigger_ = kTriggerLevels[v >> kFcrTriggerShift];
  if (v & kFcrClearRx) clear_rx();
  if ((v & kFcrClearTx) && tx_count_ > 0) {
    tx_head_ = tx_count_ = 0;
    tx_retry_.cancel();
    thre_pending_ = true;
  }
  restart_rx_timeout();
}

void Uart::write_lcr(std::uint8_t v) {
  lcr_ = v;
  if (!(v & kLcrDlab)) push_settings();
}

void Uart::push_settings() {
  const LineSettings s = settings();
  if (pushed_settings_ && *pushed_settings_ == s) return;
  pushed_settings_ = s;
  if (Trace* t = m_.trace()) t->line_settings(base_, s);
  if (line_) line_->configure(s);
}

void Uart::write_mcr(std::uint8_t v) {
  const std::uint8_t old = mcr_;
  mcr_ = v & kMcrMask;
  control_written_ = true;
  push_control();
  if ((old ^ mcr_) & kMcrLoop) {
    refresh_msr();
    pump_tx();  // bytes held for the line now go the other way, or back to it
  } else if (loopback()) {
    refresh_msr();
  }
}

void Uart::push_control() {
  // In loopback the output pins sit inactive.
  const auto v = static_cast<std::uint8_t>(loopback() ? 0 : (mcr_ & (kMcrDtr | kMcrRts)));
  // Traced before the line hears it: what the line does about it comes after.
  if (v != pushed_control_) {
    const bool first = pushed_control_ < 0;
    if (Trace* t = m_.trace())
      t->line_control(base_, first ? 0 : static_cast<std::uint8_t>(pushed_control_), v, first);
    pushed_control_ = v;
  }
  if (line_) line_->set_control(v);
}

// --- modem status

void Uart::refresh_msr() {
  std::uint8_t in = 0;
  if (loopback()) {
    if (mcr_ & kMcrRts) in |= kLineCts;
    if (mcr_ & kMcrDtr) in |= kLineDsr;
    if (mcr_ & kMcrOut1) in |= kLineRi;
    if (mcr_ & kMcrOut2) in |= kLineDcd;
  } else if (line_) {
    in = line_->modem_status() & 0xF0;
  }
  const std::uint8_t changed = in ^ msr_in_;
  if (changed && !loopback())
    if (Trace* t = m_.trace()) t->line_status(base_, msr_in_, in, false);
  if (changed & kLineCts) msr_delta_ |= kMsrDcts;
  if (changed & kLineDsr) msr_delta_ |= kMsrDdsr;
  if ((msr_in_ & kLineRi) && !(in & kLineRi)) msr_delta_ |= kMsrTeri;  // trailing edge only
  if (changed & kLineDcd) msr_delta_ |= kMsrDdcd;
  msr_in_ = in;
}

std::uint8_t Uart::read_msr() {
  refresh_msr();
  const auto v = static_cast<std::uint8_t>(msr_in_ | msr_delta_);
  msr_delta_ = 0;
  return v;
}

void Uart::line_status_changed() {
  refresh_msr();
  notify();
}

std::uint8_t Uart::read_iir() {
  const std::uint8_t id = interrupt_id();
  if (id == kIirThre) thre_pending_ = false;
  return static_cast<std::uint8_t>(id | (fifo_on_ ? kIirFifosOn : 0x00));
}

// --- the line

void Uart::set_line(SerialLine* line) {
  if (line == line_) return;
  if (line_) line_->attach(nullptr);
  line_ = line;
  if (line_) {
    line_->attach(this);
    if (!loopback()) {
      msr_in_ = line_->modem_status() & 0xF0;
      if (Trace* t = m_.trace()) t->line_status(base_, 0, msr_in_, true);
    }
    if (pushed_settings_) line_->configure(*pushed_settings_);
    if (control_written_) push_control();
    pump_tx();
  } else if (!loopback()) {
    msr_in_ = 0;
  }
  notify();
}

void Uart::notify() {
  if (listener_) listener_();
}

// --- the board

ComPort::ComPort(Machine& m, std::uint16_t base, int irq, UartModel model)
    : m_(m), base_(base), irq_(irq), uart_(m, model), bus_(*this) {
  uart_.set_output_listener([this] { update_irq(); });
  uart_.set_base(base_);
  m_.map_ports(base_, 8, &bus_);
}

ComPort::~ComPort() {
  uart_.set_output_listener(nullptr);
  m_.unmap_ports(base_, 8);
  if (irq_level_) m_.pic().set_line(irq_, false);
}

void ComPort::attach(SerialLine* line) { uart_.set_line(line); }

void ComPort::set_open_hook(std::function<SerialLine*()> hook) { open_hook_ = std::move(hook); }

void ComPort::first_access() {
  auto hook = std::move(open_hook_);
  open_hook_ = nullptr;
  SerialLine* line = hook();
  if (line) {
    uart_.set_line(line);
  } else {
    uart_.set_line(nullptr);
    absent_ = true;
    update_irq();
  }
}

bool ComPort::drain_tx(Nanos timeout) {
  if (absent_) return true;
  const Nanos deadline = m_.now() + timeout;
  // Idle hooks that act keep time still; the count bounds a hook that always acts.
  for (int i = 0; i < 100000 && m_.now() < deadline; ++i) {
    if (uart_.lsr() & Uart::kLsrTemt) return true;
    m_.idle();
  }
  return uart_.lsr() & Uart::kLsrTemt;
}

void ComPort::update_irq() {
  const bool level = !absent_ && uart_.interrupt() && uart_.out2();
  if (level == irq_level_) return;
  irq_level_ = level;
  m_.pic().set_line(irq_, level);
}

std::uint8_t ComPort::Bus::io_in(std::uint16_t port) {
  if (c_.open_hook_) c_.first_access();
  const int reg = port - c_.base_;
  const std::uint8_t v = c_.absent_ ? 0xFF : c_.uart_.read(reg);
  if (Trace* t = c_.m_.trace()) {
    // A read leaves the LCR as it was: the DLAB after it is the one it met.
    const bool dlab = !c_.absent_ && (c_.uart_.lcr() & Uart::kLcrDlab);
    t->port_io(port, false, Uart::register_name(reg, false, dlab), v);
  }
  return v;
}

void ComPort::Bus::io_out(std::uint16_t port, std::uint8_t value) {
  if (c_.open_hook_) c_.first_access();
  const int reg = port - c_.base_;
  if (Trace* t = c_.m_.trace()) {
    const bool dlab = !c_.absent_ && (c_.uart_.lcr() & Uart::kLcrDlab);
    t->port_io(port, true, Uart::register_name(reg, true, dlab), value);
  }
  if (c_.absent_) return;
  c_.uart_.write(reg, value);
}

}  // namespace pc
