#include "permissions/flags.h"

#include <cstdio>

#include "hook/log.h"
#include "platform/directory.h"
#include "text/text.h"

namespace voxbell::permissions {

namespace {

std::string rulesFileName(const std::string& sessionId, const std::string& toolName) {
  return sessionId + "-autoaccept-" + toolName;
}

}  // namespace

bool sessionKeepsRules(std::string_view sessionId) {
  return sessionId.find_first_of(std::string_view("\n\r*?\0", 5)) == std::string_view::npos;
}

bool bypassFlagIsSet(const std::string& sessionId, const std::string& scratchDir) {
  const platform::Directory* dir = hook::scratchDirectory(scratchDir);
  return dir != nullptr && dir->contains(sessionId + "-bypass-perms");
}

bool createBypassFlag(const std::string& sessionId, const std::string& scratchDir) {
  const platform::Directory* dir = hook::scratchDirectory(scratchDir);
  return dir != nullptr && dir->writeFileReplacing(sessionId + "-bypass-perms", "");
}

std::optional<std::vector<std::string>> readRules(const std::string& sessionId,
                                                  const std::string& toolName,
                                                  const std::string& scratchDir) {
  if (!sessionKeepsRules(sessionId)) return std::nullopt;
  const platform::Directory* dir = hook::scratchDirectory(scratchDir);
  std::string name = rulesFileName(sessionId, toolName);
  if (dir == nullptr || !dir->contains(name)) return std::nullopt;
  platform::FileProblem problem = platform::FileProblem::none;
  auto content = dir->readFile(name, &problem);
  if (problem == platform::FileProblem::notRegular) {
    hook::logOnce("Not a regular file, taken as not there: " + scratchDir + "/" + name);
  }
  if (!content || !text::isValidUtf8(*content)) return std::nullopt;
  return text::splitSkippingEmpty(*content, '\n');
}

std::string formatRuleList(const std::vector<std::string>& rules) {
  std::string out = "[";
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : rules[i]) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\'':
          out += "\\'";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
          } else {
            out += c;
          }
      }
    }
    out += '"';
  }
  return out + "]";
}

void recordAlwaysAllowRules(const std::string& sessionId, const std::string& toolName,
                            const AlwaysAllowGrant& grant, const std::string& scratchDir) {
  if (!sessionKeepsRules(sessionId)) {
    hook::log("Always-allow: nothing kept: the session id holds a line break, *, ? or NUL");
    return;
  }
  std::string name = rulesFileName(sessionId, toolName);
  const std::vector<std::string> wildcard{"*"};
  const std::vector<std::string>& rules = grant.wholeTool ? wildcard : grant.rules;
  std::string newText;
  for (size_t i = 0; i < rules.size(); ++i) newText += (i > 0 ? "\n" : "") + rules[i];

  // Unusable names (a slash or NUL in the session id or tool name) name no file.
  const platform::Directory* dir = hook::scratchDirectory(scratchDir);
  if (dir != nullptr && platform::isEntryName(name)) {
    std::optional<std::string> existing = dir->readFile(name);
    if (existing && !text::isValidUtf8(*existing)) existing.reset();
    if (existing && !existing->empty()) {
      // Once the wildcard, always the wildcard; otherwise append (duplicates kept).
      std::string merged =
          (*existing == "*" || newText == "*") ? std::string("*") : *existing + "\n" + newText;
      std::ignore = dir->writeFileAtomic(name, merged);
    } else {
      std::ignore = dir->writeFileAtomic(name, newText);
    }
  }
  hook::log("Always-allow: wrote rules to " + scratchDir + "/" + name + ": " +
            formatRuleList(rules));
}

}  // namespace voxbell::permissions
