/*
 * Stores the state of each relay as a small JSON file and reads it back leniently. Writing,
 * removing and reading each resolve the folder first and check the name before it becomes part of
 * a path, so a bad name or an unknown data folder ends in false, no action or nullopt. Listing
 * goes through the single-file reader, so a file that fails its checks is left out. Nothing is
 * kept in memory between calls; the files are the only shared state.
 */
#include "relay/state.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/system.h"

namespace voxbell::relay {

using nlohmann::json;

// The name becomes a file name, so "/" is refused, and refusing a leading "." also rules out "..".
// The ranges are spelled out to keep the test independent of the locale.
bool validRelayName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string relayStateDirectory() {
  std::string data = platform::applicationDataDirectory();
  return data.empty() ? std::string() : platform::joinPath(data, "voxbell/relays");
}

bool writeRelayState(const RelayState& s) {
  std::string dir = relayStateDirectory();
  if (dir.empty() || !validRelayName(s.name) || !platform::createDirectories(dir, nullptr, 0700)) {
    return false;
  }
  json o{{"name", s.name},
         {"pid", s.pid},
         {"command", s.command},
         {"connected", s.connected},
         {"since", s.since}};
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw.
  return platform::writeFileAtomic(dir + "/" + s.name + ".json",
                                   o.dump(-1, ' ', false, json::error_handler_t::replace));
}

void removeRelayState(const std::string& name) {
  std::string dir = relayStateDirectory();
  if (!dir.empty() && validRelayName(name)) platform::removeFile(dir + "/" + name + ".json");
}

std::optional<RelayState> readRelayState(const std::string& name) {
  std::string dir = relayStateDirectory();
  if (dir.empty() || !validRelayName(name)) return std::nullopt;
  auto text = platform::readFile(dir + "/" + name + ".json", nullptr, size_t{64} << 10);
  if (!text) return std::nullopt;
  // With exceptions off, broken JSON comes back as a discarded value, which is not an object, so
  // the next test catches it too.
  json o = json::parse(*text, nullptr, false);
  if (!o.is_object()) return std::nullopt;
  RelayState s;
  // The name comes from the caller, not from the file's own "name" field.
  s.name = name;
  auto field = [&o](const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto pid = o.find("pid");
  // A pid outside 1 to 0x7FFFFFFF, such as 0 or 3000000000, leaves the default 0 instead of being
  // narrowed to int.
  if (pid != o.end() && pid->is_number_integer() && pid->get<long long>() > 0 &&
      pid->get<long long>() <= 0x7FFFFFFF) {
    s.pid = pid->get<int>();
  }
  auto connected = o.find("connected");
  s.connected = connected != o.end() && connected->is_boolean() && connected->get<bool>();
  s.command = field("command");
  s.since = field("since");
  return s;
}

std::vector<RelayState> relayStates() {
  std::vector<RelayState> out;
  std::string dir = relayStateDirectory();
  if (dir.empty()) return out;
  auto names = platform::listDirectory(dir).value_or(std::vector<std::string>{});
  std::sort(names.begin(), names.end());
  for (const auto& file : names) {
    // The size test skips a file called just ".json", which would give an empty name.
    if (file.size() <= 5 || file.substr(file.size() - 5) != ".json") continue;
    if (auto s = readRelayState(file.substr(0, file.size() - 5))) out.push_back(*s);
  }
  return out;
}

}  // namespace voxbell::relay
