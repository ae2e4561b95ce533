// voxbell-relay: puts the prompts of agent sessions on another machine (a server reached by ssh,
// a container, a VM) in front of the user through the app on this one, and sends the answers
// back. The near side runs the user's own command with `voxbell-relay --serve` appended; the two
// sides speak lines over its standard input and output, and nothing else is opened.
#include <cstdio>
#include <string>
#include <vector>

#include "relay/serve.h"
#include "relay/state.h"
#include "tool_main.h"
#include "version.h"

namespace {

using namespace voxbell;

constexpr const char* kUsage =
    "usage: voxbell-relay [--name NAME] [--serve-with PATH] -- COMMAND...\n"
    "       voxbell-relay --serve\n"
    "Shows the prompts of the agent sessions of another machine in the Voxbell app here, and\n"
    "sends your answers back. COMMAND reaches that machine and runs a program there over its\n"
    "standard input and output; `voxbell-relay --serve` is appended to it:\n"
    "    voxbell-relay -- ssh devbox\n"
    "    voxbell-relay -- docker exec -i my-container\n"
    "    voxbell-relay --name pod-a -- kubectl exec -i pod-a --\n"
    "The far machine needs voxbell-hook installed as usual (voxbell-hook-setup install) and\n"
    "voxbell-relay on its PATH (or name it with --serve-with PATH). Prompts name the machine by\n"
    "--name (default: the command's last word that is not an option, the host of `ssh HOST`).\n"
    "A broken link is made again by itself, waiting 1, 2, 4... up to 60 seconds between tries;\n"
    "the prompts still waiting there are then shown again. Stop it with Ctrl-C.\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "voxbell-relay: %s (see --help)\n", message.c_str());
  return 2;
}

int run(const std::vector<std::string>& args) {
  relay::NearOptions o;
  bool serve = false;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("voxbell-relay %s\n", std::string(kVersion).c_str());
      return 0;
    }
    if (a == "--serve") {
      serve = true;
    } else if (a == "--name" || a == "--serve-with") {
      if (i + 1 >= args.size()) return fail(a + " needs a value");
      (a == "--name" ? o.name : o.serveWith) = args[++i];
    } else if (a == "--") {
      ++i;
      break;
    } else if (!a.empty() && a[0] == '-') {
      return fail("unknown option " + a);
    } else {
      break;
    }
  }
  o.command.assign(args.begin() + static_cast<long>(i), args.end());
  if (serve) {
    if (!o.command.empty() || !o.name.empty() || !o.serveWith.empty()) {
      return fail("--serve takes nothing else");
    }
    return relay::serveFar();
  }
  if (o.command.empty()) return fail("give the command that reaches the other machine, after --");
  if (o.name.empty()) o.name = relay::defaultRelayName(o.command);
  if (!relay::validRelayName(o.name)) {
    return fail("a name is 1 to 64 letters, digits, '.', '_' or '-', not '" + o.name + "'");
  }
  return relay::relayNear(o);
}

}  // namespace

int main(int argc, char** argv) {
  return voxbell::tools::guardedMain("voxbell-relay", argc, argv, run);
}
