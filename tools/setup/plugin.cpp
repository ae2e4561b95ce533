// The Claude Code plugin: where it lives, and what Claude Code's own files say of it.
//
// For a marketplace that is a local folder, Claude Code runs the plugin from that folder, not
// from its cache: moved or deleted, the plugin fails to load and no prompt reaches the app. So
// the plugin is kept in a folder of the user's data, and `status` looks at that folder, not at
// the cache.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "setup/setup.h"

namespace voxbell::setup {

using nlohmann::ordered_json;

std::string pluginFolder() {
  std::string data = platform::applicationDataDirectory();
  return data.empty() ? std::string() : platform::joinPath(data, "voxbell-hook/claude-plugin");
}

int printPluginFolder(const Options&) {
  std::string folder = pluginFolder();
  if (folder.empty()) return fail("no data folder for the plugin: HOME is not set", 1);
  std::printf("%s\n", folder.c_str());
  return 0;
}

namespace {

ordered_json readJsonObject(const std::string& path) {
  auto parsed = parseSettings(platform::readFile(path).value_or(""), nullptr);
  return parsed ? *parsed : ordered_json::object();
}

std::string stringAt(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Where Claude Code reads a plugin from: a folder marketplace's own folder (joined with the
// plugin's place in it), otherwise the copy in its cache.
std::string pluginRoot(const ordered_json& entry, const ordered_json& marketplace) {
  auto source = marketplace.find("source");
  bool folder = source != marketplace.end() && source->is_object() &&
                stringAt(*source, "source") == "directory";
  if (!folder) return stringAt(entry, "installPath");
  std::string base = stringAt(marketplace, "installLocation");
  if (base.empty()) base = stringAt(*source, "path");
  std::string relative;
  if (auto d = entry.find("entryDeclarations"); d != entry.end() && d->is_object()) {
    relative = stringAt(*d, "relativeSource");
  }
  while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  return relative.empty() ? base : platform::joinPath(base, relative);
}

}  // namespace

std::vector<InstalledPlugin> installedPlugins(const agents::Registration& reg) {
  if (reg.pluginsFolder.empty()) return {};
  std::string dir = platform::joinPath(platform::homeDirectory(), reg.pluginsFolder);
  ordered_json installed = readJsonObject(platform::joinPath(dir, "installed_plugins.json"));
  ordered_json markets = readJsonObject(platform::joinPath(dir, "known_marketplaces.json"));
  std::vector<InstalledPlugin> found;
  auto plugins = installed.find("plugins");
  if (plugins == installed.end() || !plugins->is_object()) return found;
  for (const auto& [id, entries] : plugins->items()) {
    if (!entries.is_array()) continue;
    std::string market = id.find('@') == std::string::npos ? "" : id.substr(id.find('@') + 1);
    auto m = markets.find(market);
    ordered_json marketplace = m != markets.end() && m->is_object() ? *m : ordered_json::object();
    for (const auto& entry : entries) {
      if (!entry.is_object()) continue;
      std::string root = pluginRoot(entry, marketplace);
      if (!root.empty()) found.push_back({id, stringAt(entry, "scope"), root});
    }
  }
  return found;
}

std::optional<bool> pluginEnabled(const agents::Registration& reg, const std::string& id) {
  // The narrowest scope that names the plugin decides, as for the agent's other settings (the
  // row lists its scopes widest first).
  for (auto scope = reg.scopes.rbegin(); scope != reg.scopes.rend(); ++scope) {
    ordered_json settings = readJsonObject(reg.file(*scope));
    auto enabled = settings.find("enabledPlugins");
    if (enabled == settings.end() || !enabled->is_object()) continue;
    if (auto it = enabled->find(id); it != enabled->end() && it->is_boolean()) {
      return it->get<bool>();
    }
  }
  return std::nullopt;
}

}  // namespace voxbell::setup
