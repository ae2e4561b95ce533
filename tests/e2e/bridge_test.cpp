// A typed prompt withdraws what the app shows; the app is woken only when it is not running.
#include <gtest/gtest.h>

#include "harness.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;

TEST(Bridge, TypedPromptLeavesExactlyOneDismissRecord) {
  Sandbox box;
  json event = fixtureEvent("user-prompt-submit.json");
  std::string sid = uniqueSessionId("prompt");
  event["session_id"] = sid;
  RunResult r = box.hook(event.dump() + "\n");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(box.inboxRecords(), std::vector<std::string>{dismissRecord(sid)});
  EXPECT_TRUE(box.strayInboxFiles().empty());
  auto m = messages(r.err);
  EXPECT_EQ(m.back(), "Event: UserPromptSubmit session=" + sid);  // it logs nothing itself
}

TEST(Bridge, AnUnwritableInboxIsLogged) {
  Sandbox box;
  RunOptions o;
  o.env["XDG_DATA_HOME"] = "/proc/version";  // not a directory
  RunResult r = box.hook(R"({"hook_event_name":"UserPromptSubmit","session_id":"x"})", o);
  EXPECT_EQ(r.exitStatus, 0);
  auto m = messages(r.err);
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[m.size() - 2].rfind("Failed to create inbox directory: ", 0), 0u) << r.err;
  EXPECT_EQ(m.back(), "Inbox write failed; deeplink fallback may be needed");
}

// Runs the hook in a private mount namespace whose /usr/bin/xdg-open records its arguments,
// optionally with a fixture /proc in which the app runs. With `prompt` the event is a Stop that
// puts a prompt up (answered as soon as it is announced); otherwise a typed prompt. `desktop`
// gives the machine a graphical session and the app's desktop entry, so that it has an app to
// wake.
RunResult runWithFakeOpener(const std::string& scheme, bool appRunning, bool schemeSet, bool prompt,
                            std::string* opened, bool desktop = true) {
  // The hook is copied into the private /tmp first: the build may itself live under /tmp.
  std::string setUp =
      "exec 4<'" + programPath("voxbell-hook") + "' && mount -t tmpfs tmpfs /tmp && " +
      "cat /proc/self/fd/4 > /tmp/voxbell-hook && chmod 755 /tmp/voxbell-hook && "
      "mkdir /tmp/up /tmp/work /tmp/proc /tmp/proc/4242 && "
      "printf '#!/bin/sh\\necho \"$@\" >> /tmp/opened\\n' > /tmp/up/xdg-open && "
      "chmod 755 /tmp/up/xdg-open && "
      "mount -t overlay overlay -o lowerdir=/usr/bin,upperdir=/tmp/up,workdir=/tmp/work /usr/bin";
  if (desktop) {
    setUp +=
        " && mkdir -p /tmp/data/applications && touch "
        "/tmp/data/applications/com.fernwick.voxbell.desktop";
  }
  if (appRunning) {
    setUp +=
        " && echo 0::/user.slice/app.slice/app-gnome-com.fernwick.voxbell.debug-9.scope "
        "> /tmp/proc/4242/cgroup && mount --bind /tmp/proc /proc";
  }
  std::string event = R"({"hook_event_name":"UserPromptSubmit","session_id":"wake"})";
  std::string hook = "/tmp/voxbell-hook";
  if (prompt) {
    event = R"({"hook_event_name":"Stop","session_id":"wake","cwd":"/tmp",)"
            R"("last_assistant_message":"Done."})";
    // The app's part: answer once the prompt is in the inbox.
    hook =
        "cat > /tmp/event; /tmp/voxbell-hook < /tmp/event & hook=$!; "
        "until ls /tmp/data/voxbell/agent/inbox/*.json >/dev/null 2>&1; do sleep 0.05; done; "
        "printf ok > /tmp/voxbell-agent/$(grep -oh 'wake-stop-[0-9]*-response.txt' "
        "/tmp/data/voxbell/agent/inbox/*.json); wait $hook";
  }
  std::string script = setUp + " && { " + hook + "; }" +
                       "; status=$?; cat /tmp/opened 2>/dev/null > /tmp/data/opened.txt; "
                       "cat /tmp/data/opened.txt >&3; exit $status";
  RunOptions o{{{"HOME", "/tmp"}, {"XDG_DATA_HOME", "/tmp/data"}}, {"DISPLAY"}, false, "", ""};
  if (desktop) o.env["WAYLAND_DISPLAY"] = "wayland-0";
  if (!desktop) o.unsetEnv.push_back("WAYLAND_DISPLAY");
  if (schemeSet) {
    o.env["VOXBELL_SCHEME"] = scheme;
  } else {
    o.unsetEnv.push_back("VOXBELL_SCHEME");
  }
  // The opener's record comes back on standard output (descriptor 3 is standard output here);
  // the hook's decision goes to standard error, beside its log.
  RunResult r =
      run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", "exec 3>&1 1>&2; " + script}, event, o);
  *opened = r.out;
  return r;
}

TEST(Bridge, APromptWakesTheAppOnlyWhenItIsNotRunning) {
  if (!canUnshareMounts()) GTEST_SKIP() << "needs root and unshare for a fake opener";
  struct Case {
    const char* name;
    std::string scheme;
    bool schemeSet;
    bool running;
    std::string opened;
  } cases[] = {
      {"not running, default scheme", "", false, false, "voxbell-debug://agent-wake\n"},
      {"not running, configured scheme", "voxbell", true, false, "voxbell://agent-wake\n"},
      {"running (debug build)", "", false, true, ""},
      {"empty scheme forms no URL", "", true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string opened;
    RunResult r = runWithFakeOpener(c.scheme, c.running, c.schemeSet, true, &opened);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(opened, c.opened) << r.err;
    EXPECT_NE(r.err.find(R"({"decision":"block","reason":"ok"})"), std::string::npos) << r.err;
  }
}

// A server, a container or a VM that the user reaches from elsewhere: no graphical session, or no
// desktop entry of the app. The prompt is delivered, nothing is launched, and the run says why
// once.
TEST(Bridge, AMachineWithoutTheAppIsNotWoken) {
  if (!canUnshareMounts()) GTEST_SKIP() << "needs root and unshare for a fake opener";
  std::string opened;
  RunResult r = runWithFakeOpener("", false, false, true, &opened, false);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(opened, "") << r.err;
  EXPECT_NE(r.err.find(R"({"decision":"block","reason":"ok"})"), std::string::npos) << r.err;
  EXPECT_EQ(linesWith(r.err,
                      "No Voxbell app on this machine (no graphical session: neither "
                      "WAYLAND_DISPLAY nor DISPLAY is set): not waking it")
                .size(),
            1u)
      << r.err;
}

TEST(Bridge, WithdrawingNeverWakesTheApp) {
  if (!canUnshareMounts()) GTEST_SKIP() << "needs root and unshare for a fake opener";
  std::string opened;
  RunResult r = runWithFakeOpener("", false, false, false, &opened);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(opened, "") << r.err;
}

}  // namespace
}  // namespace voxbell::e2e
