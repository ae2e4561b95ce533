// The app's side of the inbox: the records hooks have left there, in the order they were written.
// The stand-in app and the relay's far side read the inbox as the app does.
#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace voxbell::bridge {

struct InboxRecord {
  std::string name;  // the file's name in the inbox
  long long writtenNs = 0;
  std::string text;  // the file's content, as written
  nlohmann::json body;
};

// The ".json" records of `inbox` whose names are not in `seen`, oldest first (by modification
// time, then name: the names are random), each added to `seen`. A record that cannot be read is
// left unseen; one that is not JSON is added to `unreadable` when given (and to `seen`), else
// left unseen. Returns nothing when the inbox cannot be listed.
[[nodiscard]] std::vector<InboxRecord> unseenInboxRecords(
    const std::string& inbox, std::set<std::string>& seen,
    std::vector<std::string>* unreadable = nullptr);

// The string member `key` of a record, or "" when it is missing or not a string.
[[nodiscard]] std::string recordField(const nlohmann::json& record, const char* key);

}  // namespace voxbell::bridge
