"""What the fake agents share: recording how they were started, and the behaviours a test can
ask for through the environment.

FAKE_AGENT_RECORD     path of a JSON file written at start: {"argv", "env", "cwd", "pid"}
FAKE_AGENT_PROBE_RECORD  the same for runs that keep no conversation (the usage probe's
                      --no-session-persistence): the program may start one beside a chat at any
                      moment, and it must not replace the record of the chat's own start
FAKE_AGENT_MODE       "normal" (default), "fail", "hang", "ignore_term", "flood" or "huge"
FAKE_AGENT_EXIT_CODE  exit code of "fail" (default 3)
FAKE_AGENT_STDERR     text written to standard error at start
FAKE_AGENT_STDERR_FILE  a file whose text is written to standard error at start, read at each start,
                      so that a test can give each start of one app words of its own
FAKE_AGENT_FLOOD_LINES  lines written by "flood" (default 10000)
FAKE_AGENT_HUGE_BYTES   "huge" first writes one line of this many bytes (default 64 MiB) to
                        standard output and one to standard error, then speaks as usual
FAKE_AGENT_CHILD      when set, the agent first starts a child of its own that ignores SIGTERM and
                      sleeps, as an agent's tool runs do, and records its pid as "child"
FAKE_AGENT_ESCAPEES   when set, the agent first runs a tool shell in a session of its own, as a real
                      agent's Bash tool does, which starts "setsid sleep", "(sleep &)" and "nohup
                      sleep" in the background and ends; their pids are recorded as "escapees"
FAKE_AGENT_STORE      a folder where agents that keep conversations keep them across runs, so a
                      new process can reopen a conversation of an earlier one (in memory without)
"""
import json
import os
import signal
import subprocess
import sys
import threading
import time


def record_start():
    probe = "--no-session-persistence" in sys.argv[1:]
    path = os.environ.get("FAKE_AGENT_PROBE_RECORD" if probe else "FAKE_AGENT_RECORD")
    if not path:
        return
    data = {"argv": sys.argv, "env": dict(os.environ), "cwd": os.getcwd(), "pid": os.getpid()}
    if os.environ.get("FAKE_AGENT_CHILD") and not probe:
        child = subprocess.Popen(["/bin/sh", "-c", "trap '' TERM; exec sleep 100000"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        data["child"] = child.pid
    if os.environ.get("FAKE_AGENT_ESCAPEES") and not probe:
        quiet = "</dev/null >/dev/null 2>&1"
        script = ("setsid sleep 100000 {q} & echo $!; (sleep 100000 {q} & echo $!); "
                  "nohup sleep 100000 {q} & echo $!").format(q=quiet)
        shell = subprocess.run(["/bin/sh", "-c", script], start_new_session=True, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
        data["escapees"] = [int(pid) for pid in shell.stdout.split()]
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f)
    os.replace(tmp, path)


def load_conversations(name):
    """The conversations an earlier run kept under FAKE_AGENT_STORE/<name>.json, or none."""
    store = os.environ.get("FAKE_AGENT_STORE")
    if not store:
        return {}
    try:
        with open(os.path.join(store, name + ".json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def save_conversations(name, conversations):
    store = os.environ.get("FAKE_AGENT_STORE")
    if not store:
        return
    os.makedirs(store, exist_ok=True)
    path = os.path.join(store, name + ".json")
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(conversations, f)
    os.replace(path + ".tmp", path)


def pictures_note(count):
    """How a fake tells that pictures came with a message: " [2 pictures]", or nothing."""
    if not count:
        return ""
    return " [%d picture%s]" % (count, "" if count == 1 else "s")


def mode():
    return os.environ.get("FAKE_AGENT_MODE", "normal")


_send_lock = threading.Lock()


def send(obj):
    # One line at a time: background work of an agent may speak from another thread.
    with _send_lock:
        sys.stdout.write(json.dumps(obj, separators=(",", ":")) + "\n")
        sys.stdout.flush()


def sleep_forever():
    while True:
        time.sleep(3600)


def start(flood_line):
    """Records the start and carries out the modes that replace the agent's own behaviour.
    Returns only when the agent should speak its protocol."""
    record_start()
    if os.environ.get("FAKE_AGENT_SLOW_EXIT"):
        signal.signal(signal.SIGTERM, slow_exit)
    err = os.environ.get("FAKE_AGENT_STDERR")
    if os.environ.get("FAKE_AGENT_STDERR_FILE"):
        with open(os.environ["FAKE_AGENT_STDERR_FILE"], encoding="utf-8") as f:
            err = (err or "") + f.read()
    if err:
        sys.stderr.write(err)
        sys.stderr.flush()
    m = mode()
    if m == "fail":
        sys.exit(int(os.environ.get("FAKE_AGENT_EXIT_CODE", "3")))
    if m == "hang":
        sleep_forever()
    if m == "ignore_term":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if m == "flood":
        for i in range(int(os.environ.get("FAKE_AGENT_FLOOD_LINES", "10000"))):
            send(flood_line(i))
    if m == "huge":
        size = int(os.environ.get("FAKE_AGENT_HUGE_BYTES") or str(64 << 20))
        head = '{"type":"huge","pad":"'
        for stream in (sys.stdout, sys.stderr):
            stream.write(head)
            left = size - len(head) - 3
            piece = "x" * (1 << 20)
            while left > 0:
                stream.write(piece[:left])
                left -= len(piece)
            stream.write('"}\n')
            stream.flush()


def slow_exit(*_):
    """With FAKE_AGENT_SLOW_EXIT set to seconds, the agent takes that long to end once told to (by
    SIGTERM or the end of its input), as a real one does while it finishes writing; then it appends
    to FAKE_AGENT_EXIT_LOG its working folder and whether that folder was still there."""
    time.sleep(float(os.environ["FAKE_AGENT_SLOW_EXIT"]))
    log = os.environ.get("FAKE_AGENT_EXIT_LOG")
    if log:
        with open(log, "a") as out:
            out.write("%s %s\n" % (START_FOLDER, "present" if os.path.isdir(START_FOLDER) else "gone"))
    os._exit(0)


START_FOLDER = os.getcwd()


def end_of_input():
    """Standard input closed: an agent that ignores SIGTERM keeps running until it is killed."""
    if mode() == "ignore_term":
        sleep_forever()
    if os.environ.get("FAKE_AGENT_SLOW_EXIT"):
        slow_exit()
    sys.exit(0)


def read_lines():
    for raw in sys.stdin:
        raw = raw.strip()
        if not raw:
            continue
        try:
            yield json.loads(raw)
        except ValueError:
            sys.stderr.write("fake agent: not JSON: %s\n" % raw[:200])
            sys.stderr.flush()
