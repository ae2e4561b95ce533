#include "bridge/inbox_reader.h"

#include <algorithm>

#include "platform/files.h"

namespace voxbell::bridge {

std::vector<InboxRecord> unseenInboxRecords(const std::string& inbox, std::set<std::string>& seen,
                                            std::vector<std::string>* unreadable) {
  std::vector<InboxRecord> out;
  for (const auto& name : platform::listDirectory(inbox).value_or(std::vector<std::string>{})) {
    if (name.size() < 5 || name.substr(name.size() - 5) != ".json" || seen.count(name) > 0) {
      continue;
    }
    std::string path = platform::joinPath(inbox, name);
    auto stamp = platform::fileStamp(path);
    auto bytes = platform::readFile(path);
    if (!stamp || !bytes) continue;
    nlohmann::json body = nlohmann::json::parse(*bytes, nullptr, false);
    if (body.is_discarded()) {
      if (unreadable != nullptr) {
        unreadable->push_back(name);
        seen.insert(name);
      }
      continue;
    }
    seen.insert(name);
    out.push_back({name, stamp->modifiedNs, std::move(*bytes), std::move(body)});
  }
  std::sort(out.begin(), out.end(), [](const InboxRecord& a, const InboxRecord& b) {
    return a.writtenNs != b.writtenNs ? a.writtenNs < b.writtenNs : a.name < b.name;
  });
  return out;
}

std::string recordField(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return {};
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace voxbell::bridge
