#!/usr/bin/env python3
# The time from a Stop event to its record in the inbox, for each hook binary given, interleaved,
# 60 runs each, medians (docs/PERFORMANCE.md, "A waiting prompt's watcher"). Needs python3.
#   bench/watcher_cost.py HOOK [HOOK...]
import subprocess, time, os, json, sys, statistics, tempfile, glob, shutil
def once(hook, n):
    d = tempfile.mkdtemp(prefix="watcher-cost-")
    os.makedirs(d+"/home"); inbox = d+"/data/voxbell/agent/inbox"
    sid = "watcher-cost-%d-%d" % (os.getpid(), n)
    ev = json.dumps({"session_id":sid,"cwd":d+"/home","hook_event_name":"Stop","last_assistant_message":"hi"})
    env = dict(os.environ, HOME=d+"/home", XDG_DATA_HOME=d+"/data", VOXBELL_SCHEME="-")
    t0 = time.perf_counter()
    p = subprocess.Popen([hook], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    p.stdin.write(ev.encode()); p.stdin.close()
    while not glob.glob(inbox+"/*.json"): time.sleep(0.0002)
    t = time.perf_counter() - t0
    p.terminate(); p.stderr.read(); p.wait()
    shutil.rmtree(d, ignore_errors=True)
    for f in glob.glob("/tmp/voxbell-agent/"+sid+"*"): os.remove(f)
    return t
hooks = sys.argv[1:]
res = {h: [] for h in hooks}
for i in range(60):
    for h in hooks: res[h].append(once(h, i))
for h in hooks: print("%s: median %.2f ms" % (h, 1000*statistics.median(res[h])))
