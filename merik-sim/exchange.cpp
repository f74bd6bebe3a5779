/*
 * Writes and reads the one-line texts that pass between the two sides of a key load. A public key
 * is reduced to a fingerprint, whose first eight digits name the centre; the request carries both,
 * and the slot request line is written from the fingerprint that ParseRequest returns. Requests
 * and key lines end in a checksum over all the text before its separator, so it is added last and
 * checked before the elements are read. The parsers return a value paired with an error, and the
 * value is empty on failure.
 */
#include "merik-sim/exchange.h"

#include <optional>

#include "crc16/crc16.h"

namespace sim {

// Joins eight checksums of the key, each taken with a different digit from 0 to 7 in front; at
// four hex digits each this gives the 32 characters ParseRequest insists on.
std::string Fingerprint(std::string_view public_key) {
  std::string fingerprint;
  std::string salted;
  for (char i = '0'; i < '8'; ++i) {
    salted.assign(1, i);
    salted += public_key;
    fingerprint += crc16::ChecksumText(salted);
  }
  return fingerprint;
}

std::string KmcName(std::string_view fingerprint) { return "KMC-" + std::string(fingerprint.substr(0, 8)); }

std::string RequestText(std::string_view public_key) {
  std::string fingerprint = Fingerprint(public_key);
  std::string text = "VKREQ1;MOD=MERIKSIM0001;KMC=" + KmcName(fingerprint) + ";FPR=" + fingerprint;
  return text + ";CRC=" + crc16::ChecksumText(text);
}

namespace {

// Lower-case digits are refused, and empty text passes, so the caller checks the length itself.
bool IsHex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The value of the ";"-separated element "NAME=value" in `text`, or nothing.
std::optional<std::string_view> Element(std::string_view text, std::string_view name) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view element = text.substr(start, end - start);
    // The strict size test keeps the index of "=" in range, and the "=" itself stops KMC from
    // matching an element such as "KMCX=1".
    if (element.size() > name.size() && element.substr(0, name.size()) == name && element[name.size()] == '=')
      return element.substr(name.size() + 1);
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::pair<std::string, base::Error> ParseRequest(std::string_view request) {
  if (request.substr(0, 7) != "VKREQ1;") return {"", base::Error::New("not a VKREQ1 request")};
  size_t crc_at = request.rfind(";CRC=");
  if (crc_at == std::string_view::npos || request.substr(crc_at + 5) != crc16::ChecksumText(request.substr(0, crc_at)))
    return {"", base::Error::New("request checksum does not match")};
  auto fingerprint = Element(request.substr(0, crc_at), "FPR");
  if (!fingerprint || fingerprint->size() != 32 || !IsHex(*fingerprint))
    return {"", base::Error::New("request carries no fingerprint")};
  return {std::string(*fingerprint), {}};
}

std::string SlotRequestLine(std::string_view fingerprint) {
  return "VKRESP1;KMC=" + KmcName(fingerprint) + ";FPR=" + std::string(fingerprint);
}

// This line carries no checksum: only its prefix and a non-empty KMC are required.
std::pair<std::string, base::Error> ParseSlotRequest(std::string_view line) {
  if (line.substr(0, 8) != "VKRESP1;") return {"", base::Error::New("not a VKRESP1 slot request")};
  auto kmc = Element(line, "KMC");
  if (!kmc || kmc->empty()) return {"", base::Error::New("slot request names no key management centre")};
  return {std::string(*kmc), {}};
}

std::string KeyLine(const Key& key) {
  std::string line = "VKL1";
  // Walking the code table gives the elements a fixed order, whatever order they were set in.
  for (size_t i = 0; i < kAttributeCodes.size(); ++i) {
    if (!key.present[i]) continue;
    line += ';';
    line += kAttributeCodes[i];
    line += key.values[i];
  }
  return line + ";KCV" + crc16::ChecksumText(line);
}

std::pair<Key, base::Error> ParseKeyLine(std::string_view line) {
  if (line.substr(0, 5) != "VKL1;") return {{}, base::Error::New("not a VKL1 key line")};
  size_t kcv_at = line.rfind(";KCV");
  if (kcv_at == std::string_view::npos || line.substr(kcv_at + 4) != crc16::ChecksumText(line.substr(0, kcv_at)))
    return {{}, base::Error::New("key check value does not match")};
  Key key;
  std::string_view rest = line.substr(5, kcv_at - 5);
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string_view element = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    int index = element.size() >= 3 ? AttributeIndex(element.substr(0, 3)) : -1;
    // The order matters: a negative index, also given to elements under three characters, must end
    // the test before it is used as a subscript or substr(3) is called. A repeated code is refused
    // rather than overwritten.
    if (index < 0 || key.present[index] || !AttributeValueOk(element.substr(3)))
      return {{}, base::Error::New("bad attribute element \"" + std::string(element) + "\"")};
    key.values[index] = std::string(element.substr(3));
    key.present[index] = true;
  }
  // The key comes back without a number and unsealed; LoadKey does both before staging it.
  return {key, {}};
}

}  // namespace sim
