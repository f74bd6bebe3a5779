#include "merik-load/loadkeys.h"

#include <fcntl.h>

#include <cerrno>
#include <thread>

#include "base/log.h"
#include "base/quote.h"
#include "env/env.h"
#include "merik-load/lines.h"
#include "sts6/sts6.h"

namespace load {

namespace {

// The module answers a reservation for a slot that is already active, and a
// finish of a slot that is already finished, with this status.
constexpr int kAlreadyActive = 26;

constexpr const char* kNothingLoaded = "no slot reserved, nothing loaded";

void Pace() { std::this_thread::sleep_for(kPace); }

// How far the load got: what the line says when a stop signal ends the run
// between two commands, so the operator knows the slot's state.
struct Progress {
  bool reserved = false;
  std::string slot;
  int accepted = 0;  // key lines the module accepted

  // `unanswered`: the command whose answer a stop left unread, or empty.
  std::string Report(std::string_view unanswered) const {
    const std::string_view code = unanswered.substr(0, 5);
    if (code == "SM?KR")
      return "reservation sent, its answer not read: the module may have reserved a slot or not; nothing loaded";
    if (!reserved) return kNothingLoaded;
    // Named as every other line names a slot: without the field's type letter.
    std::string_view name = slot;
    if (name.starts_with('P')) name.remove_prefix(1);
    const std::string so_far = "slot " + base::Escape(name) + " reserved, " + KeyLines(accepted) + " accepted, ";
    if (code == "SM?KL")
      return so_far + "key line " + std::to_string(accepted + 1) +
             " sent, its answer not read (the module may hold it or not; list the keys to see), no finishing command "
             "sent";
    if (code == "SM?KF")
      return so_far +
             "finishing command sent, its answer not read: the slot may be finished or not; list the keys to see";
    return so_far + "no finishing command sent";
  }

  static std::string KeyLines(int n) {
    return n == 0 ? "no key line" : n == 1 ? "1 key line" : std::to_string(n) + " key lines";
  }
};

// Lends the progress to the link's stop report for as long as the load runs.
class StopReport {
 public:
  explicit StopReport(const Progress& progress) {
    sts6::SetStopReport([&progress](std::string_view unanswered) { return progress.Report(unanswered); });
  }
  ~StopReport() { sts6::SetStopReport(nullptr); }
  StopReport(const StopReport&) = delete;
  StopReport& operator=(const StopReport&) = delete;
};

// Reserves a slot for the response whose first line is `line`; sets `slot` to
// the identifier the module answered, exactly as it came (type letter included).
base::Error reserveSlot(const std::string& line, std::string& slot) {
  auto [resp, err] = sts6::Query("SM?KR%s~", {sts6::PrStr(line)});
  if (err && resp.Status == kAlreadyActive) return base::Error::New("slot is already active");
  if (err) return base::Error::Wrap("error " + std::to_string(resp.Status) + " no slot available: ", err);
  // Every later command names the slot by the first body field, whatever it holds (the
  // empty text included); a reply without any body field names no slot at all.
  if (resp.Body.empty()) {
    return base::Error::Wrap("error 0 no slot available: ",
                             base::Error::New("reply carries no slot identifier: " + sts6::Describe(resp)));
  }
  slot = resp.Body[0];
  Pace();
  return {};
}

// Asks for the slot's state and logs it (debug mode only).
base::Error logSlotState(const std::string& slot) {
  auto [resp, err] = sts6::Query("SM?KQ%s~", {slot});
  if (err) return base::Error::Wrap("error ", err, " Query KEK Slot: " + sts6::Describe(resp));
  base::Log("status of key slot " + base::Escape(slot) + ": " + sts6::Describe(resp) + "\n");
  Pace();
  return {};
}

base::Error loadKey(const std::string& slot, const std::string& line) {
  std::string key = sts6::PrStr(line);
  auto [resp, err] = sts6::Query("SM?KL%s~%s~", {slot, key});
  if (err) return base::Error::Wrap("error " + std::to_string(resp.Status) + " key " + key + ": ", err);
  Pace();
  return {};
}

// Finishes the slot; status 26 (the slot is already active) means it is done.
base::Error finishSlot(const std::string& slot) {
  auto [resp, err] = sts6::Query("SM?KF%s~", {slot});
  if (err && resp.Status != kAlreadyActive)
    return base::Error::Wrap("error " + std::to_string(resp.Status) + " slot end: ", err);
  return {};
}

// Comments, and the blank lines that files passed around by mail pick up, load nothing.
bool isSkipped(const std::string& line) { return line.empty() || line[0] == '#'; }

}  // namespace

void ReportNothingLoadedOnStop() {
  sts6::SetStopReport([](std::string_view) { return std::string(kNothingLoaded); });
}

base::Error loadKeys(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // The name as typed, with what does not print escaped (base::Quote keeps an
  // ordinary name as it is, between the quotes).
  if (fd < 0) return base::Error::New("failed to open file " + base::Quote(file) + ": " + base::ErrnoText(errno));
  LineReader lines(fd);  // closes the file on every way out

  // The slot request line, then the first key line, before anything is sent: a
  // file without a key line would reserve and finish an empty slot.
  std::string request, line;
  bool have_key = false;
  if (lines.Next(request)) {
    while (!have_key && lines.Next(line)) have_key = !isSkipped(line);
  }
  if (lines.Err()) return base::Error::Wrap("error reading file " + base::PlainOrQuoted(file) + ": ", lines.Err());
  if (!have_key) return base::Error::New("nothing to load: no key line in file " + base::Quote(file));

  Progress progress;
  StopReport report(progress);
  std::string& slot = progress.slot;
  if (base::Error err = reserveSlot(request, slot)) return err;
  progress.reserved = true;
  do {
    if (isSkipped(line)) continue;
    if (env::STSDebug) {
      if (base::Error err = logSlotState(slot)) return err;
    }
    if (base::Error err = loadKey(slot, line)) return err;
    ++progress.accepted;
  } while (lines.Next(line));
  if (lines.Err()) return base::Error::Wrap("error reading file " + base::PlainOrQuoted(file) + ": ", lines.Err());
  return finishSlot(slot);
}

}  // namespace load
