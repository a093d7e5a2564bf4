#!/usr/bin/python3
"""A cluster of real hosts on one machine: each host a network namespace with a UTS namespace and
host name of its own, on one of two bridges of a switch namespace, its client running as a user of
its own (numeric, no shared UID) in one group, all meeting in one shared folder. The console host
has two interfaces, one of them added without a broadcast address, and a client of its own on it.

Links lose packets through nftables (numgen random mod 100 < P drop, both directions) and may be
delayed through two tap devices joined by a vde_switch --hub each and a wirefilter -d MS+JITTER
between them. Everything lives in namespaces and a work folder made for the run, and is removed
when the run ends, also when a step fails or a signal comes.

  cluster_bed.py --build DIR --hosts 12 --check --window   the CTest case (about 3 minutes)
  cluster_bed.py --build DIR --hosts 50 --figures 600      the scale run: prints the figures

Exit status: 0 passed, 1 a check failed, 77 this machine cannot build the bed (said why).
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

SKIP = 77
GROUP = 4770           # the shared folder's group: no host has it under a name
CONSOLE_UID = 46000    # the console's user is not in the group
FIRST_CLIENT_UID = 47000
PORT = 21000           # what /etc/default/tovrin-client gives
TICK_S = 10
DROP_AFTER = 2
RETRIES = 3          # RetriesPerTick
SILENT_RETRIES = 3   # SilentRetriesPerTick


def run(*argv, check=True, ns=None, quiet=False):
    cmd = (["ip", "netns", "exec", ns] if ns else []) + [str(a) for a in argv]
    result = subprocess.run(cmd, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(cmd), result.stderr.strip()))
    return result


def log(text):
    print("[bed %s] %s" % (datetime.now().strftime("%H:%M:%S"), text), flush=True)


def service_defaults(path):
    """The variables of the service's environment file, as systemd reads them."""
    values = {}
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line and not line.startswith("#") and "=" in line:
            key, value = line.split("=", 1)
            values[key] = value
    return values


class Host:
    def __init__(self, bed, index, network, delayed):
        self.index = index
        self.name = "h%d" % index
        self.ns = "%sh%d" % (bed.run, index)
        self.network = network  # 0: 10.77/16, 1: 10.78/16
        self.ip = "10.%d.%d.%d" % (77 + network, 1 + index // 200, 10 + index % 200)
        self.uid = FIRST_CLIENT_UID + index
        self.delayed = delayed
        self.log_path = os.path.join(bed.work, "logs", self.name + ".log")
        self.process = None

    def log_text(self):
        try:
            return open(self.log_path, encoding="utf-8", errors="replace").read()
        except FileNotFoundError:
            return ""


class Bed:
    def __init__(self, args):
        self.args = args
        self.run = "tv%d" % (os.getpid() % 100000)
        self.work = tempfile.mkdtemp(prefix="tovrin-bed-")
        os.chmod(self.work, 0o755)
        self.share = os.path.join(self.work, "srv", "tovrin")
        self.switch = self.run + "sw"
        self.console = self.run + "c"
        self.namespaces = []
        self.processes = []
        self.hosts = []
        self.events = []
        self.events_lock = threading.Condition()
        self.watch = None

    # --- building -------------------------------------------------------------------------

    def add_ns(self, name):
        run("ip", "netns", "add", name)
        self.namespaces.append(name)
        run("ip", "link", "set", "lo", "up", ns=name)

    def spawn(self, argv, ns=None, log_path=None, env=None, preamble=None):
        """A process of the bed, in namespace ns; its output goes to log_path."""
        cmd = [str(a) for a in argv]
        if preamble:  # run in a UTS namespace of its own: the host's name
            cmd = ["unshare", "--uts", "--mount", "sh", "-c", preamble + ' && exec "$@"',
                   "sh"] + cmd
        if ns:
            cmd = ["ip", "netns", "exec", ns] + cmd
        out = open(log_path, "a") if log_path else subprocess.DEVNULL
        # A pipe never closed: vde_switch and wirefilter end at the end of their input.
        process = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=out,
                                   stderr=subprocess.STDOUT if log_path else subprocess.DEVNULL,
                                   env=env, start_new_session=True)
        self.processes.append(process)
        return process

    def check_machine(self):
        missing = [tool for tool in ("ip", "nft", "vde_switch", "wirefilter", "setpriv",
                                     "faketime", "unshare") if not shutil.which(tool)]
        if missing:
            return "missing programs: " + ", ".join(missing) + " (scripts/install-deps.sh)"
        if os.geteuid() != 0:
            return "needs root for network namespaces"
        if not os.path.exists("/dev/net/tun"):
            return "no /dev/net/tun: tap devices cannot be made"
        probe = self.run + "probe"
        if run("ip", "netns", "add", probe, check=False).returncode != 0:
            return "network namespaces cannot be made here"
        try:
            for step in (["ip", "link", "add", "pb", "type", "bridge"],
                         ["nft", "add", "table", "inet", "probe"],
                         ["ip", "tuntap", "add", "dev", "pt", "mode", "tap"]):
                result = run(*step, ns=probe, check=False)
                if result.returncode != 0:
                    return "%s fails here: %s" % (" ".join(step), result.stderr.strip())
        finally:
            run("ip", "netns", "del", probe, check=False)
        return None

    def build(self):
        for sub in ("logs", "home", "keys", "srv"):
            os.makedirs(os.path.join(self.work, sub), mode=0o755, exist_ok=True)
        # The shared folder as the packages make it: root:group 2775; the first client makes
        # Clients_V4.
        os.makedirs(self.share)
        os.chown(self.share, 0, GROUP)
        os.chmod(self.share, 0o2775)

        self.add_ns(self.switch)
        for bridge in ("brA", "brB"):
            run("ip", "link", "add", bridge, "type", "bridge", ns=self.switch)
            run("ip", "link", "set", bridge, "up", ns=self.switch)

        # The console: eth0 on 10.77/16 with a broadcast address, eth1 on 10.78/16 without.
        self.add_ns(self.console)
        for network, (dev, bridge) in enumerate((("eth0", "brA"), ("eth1", "brB"))):
            self.veth(self.console, dev, bridge, "c%d" % network)
        run("ip", "addr", "add", "10.77.0.1/16", "brd", "+", "dev", "eth0", ns=self.console)
        run("ip", "addr", "add", "10.78.0.1/16", "dev", "eth1", ns=self.console)

        for i in range(1, self.args.hosts + 1):
            host = Host(self, i, i % 2, i <= self.args.delayed_hosts)
            self.hosts.append(host)
            self.add_ns(host.ns)
            bridge = ("brA", "brB")[host.network]
            if host.delayed:
                self.delayed_link(host, bridge)
            else:
                self.veth(host.ns, "eth0", bridge, "v%d" % i)
            run("ip", "addr", "add", host.ip + "/16", "brd", "+", "dev", "eth0", ns=host.ns)
            run("ip", "route", "add", "default", "via", "10.%d.0.1" % (77 + host.network),
                ns=host.ns)
            if self.args.loss > 0:
                self.lossy(host.ns, self.args.loss)
        log("%d hosts on two networks, %d of them delayed %s ms, loss %d%% each way" %
            (len(self.hosts), self.args.delayed_hosts, self.args.delay, self.args.loss))

    def veth(self, ns, dev, bridge, peer_name):
        peer = self.run + peer_name
        run("ip", "link", "add", dev, "netns", ns, "type", "veth", "peer", "name", peer,
            "netns", self.switch)
        run("ip", "link", "set", peer, "master", bridge, "up", ns=self.switch)
        run("ip", "link", "set", dev, "up", ns=ns)

    def delayed_link(self, host, bridge):
        """eth0 (a tap of the host) - vde_switch - wirefilter - vde_switch - a tap on the bridge."""
        near = os.path.join(self.work, "vde-%s-host" % host.name)
        far = os.path.join(self.work, "vde-%s-bridge" % host.name)
        tap = self.run + "t%d" % host.index
        run("ip", "tuntap", "add", "dev", "eth0", "mode", "tap", ns=host.ns)
        run("ip", "tuntap", "add", "dev", tap, "mode", "tap", ns=self.switch)
        run("ip", "link", "set", tap, "master", bridge, "up", ns=self.switch)
        run("ip", "link", "set", "eth0", "up", ns=host.ns)
        self.spawn(["vde_switch", "--hub", "--tap", "eth0", "--sock", near], ns=host.ns)
        self.spawn(["vde_switch", "--hub", "--tap", tap, "--sock", far], ns=self.switch)
        for path in (near, far):
            self.wait_for(lambda p=path: os.path.exists(os.path.join(p, "ctl")), 10,
                          "vde_switch at " + path)
        self.spawn(["wirefilter", "-v", near + ":" + far, "-d", self.args.delay])

    def lossy(self, ns, percent):
        rules = """table inet loss {
  chain in {
    type filter hook input priority 0;
    meta l4proto udp counter
    meta l4proto udp numgen random mod 100 < %d counter drop
  }
  chain out {
    type filter hook output priority 0;
    meta l4proto udp counter
    meta l4proto udp numgen random mod 100 < %d counter drop
  }
}
""" % (percent, percent)
        result = subprocess.run(["ip", "netns", "exec", ns, "nft", "-f", "-"], input=rules,
                                text=True, capture_output=True)
        if result.returncode != 0:
            raise RuntimeError("nft in %s: %s" % (ns, result.stderr))

    def set_loss(self, percent):
        for host in self.hosts:
            run("nft", "delete", "table", "inet", "loss", ns=host.ns, check=False)
            if percent > 0:
                self.lossy(host.ns, percent)

    def loss_counters(self):
        """Per direction: (udp packets seen, dropped), summed over the hosts."""
        totals = {"in": [0, 0], "out": [0, 0]}
        for host in self.hosts:
            result = run("nft", "-j", "list", "table", "inet", "loss", ns=host.ns, check=False)
            if result.returncode != 0:
                continue
            for item in json.loads(result.stdout)["nftables"]:
                rule = item.get("rule")
                if not rule:
                    continue
                counter = next(e["counter"]["packets"] for e in rule["expr"] if "counter" in e)
                dropping = any("drop" in e for e in rule["expr"])
                totals[rule["chain"]][1 if dropping else 0] += counter
        return totals

    # --- programs -------------------------------------------------------------------------

    def user_env(self, name, uid):
        home = os.path.join(self.work, "home", name)
        os.makedirs(home, exist_ok=True)
        os.chown(home, uid, GROUP)
        os.chmod(home, 0o700)
        return {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "TMPDIR": home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}

    def as_user(self, uid, groups):
        """setpriv: the numeric user, the group as its own or as a supplementary one."""
        argv = ["setpriv", "--reuid", str(uid)]
        if groups:
            argv += ["--regid", str(GROUP), "--clear-groups"]
        else:
            argv += ["--regid", str(uid), "--clear-groups"]
        return argv

    def start_client(self, host, ns=None, announce=None, extra=(), faketime=None):
        """The client as the service starts it: the options of /etc/default/tovrin-client."""
        defaults = service_defaults(os.path.join(self.args.source, "packaging",
                                                 "tovrin-client.default"))
        defaults["TOVRIN_SHARE_DIR"] = self.share
        if announce is not None:
            defaults["TOVRIN_ANNOUNCE_ADDRESS"] = announce
        env = self.user_env(host.name, host.uid)
        env.update({k: v for k, v in defaults.items() if k.startswith("TOVRIN_")})
        argv = [self.args.client, "--share-dir", defaults["TOVRIN_SHARE_DIR"],
                "--port", defaults["TOVRIN_PORT"], "--count", defaults["TOVRIN_COUNT"]]
        argv += defaults.get("TOVRIN_KEY_OPTIONS", "").split()
        argv += defaults.get("TOVRIN_CLIENT_OPTIONS", "").split()
        argv += list(extra)
        preamble = "hostname %s" % host.name
        if faketime:
            argv = ["faketime", "-f", faketime] + argv
            # faketime keeps its state in /dev/shm, which some machines keep to root: a private
            # one, in a mount namespace of the host's own.
            preamble = "mount -t tmpfs -o mode=1777 tmpfs /dev/shm && " + preamble
        host.process = self.spawn(self.as_user(host.uid, True) + argv, ns=ns or host.ns,
                                  log_path=host.log_path, env=env, preamble=preamble)

    def ctl_env(self):
        env = self.user_env("console", CONSOLE_UID)
        return env

    def ctl(self, *args, timeout=120):
        cmd = ["ip", "netns", "exec", self.console] + self.as_user(CONSOLE_UID, False) + \
              [self.args.ctl] + list(args)
        return subprocess.run(cmd, capture_output=True, text=True, env=self.ctl_env(),
                              timeout=timeout)

    def start_watch(self):
        self.stop_watch()
        with self.events_lock:
            self.events = []
        cmd = ["ip", "netns", "exec", self.console] + self.as_user(CONSOLE_UID, False) + \
              [self.args.ctl, "watch", "--json", "--share-dir", self.share]
        self.watch_started = time.monotonic()
        self.watch = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=open(
            os.path.join(self.work, "logs", "watch.err"), "a"), text=True, env=self.ctl_env(),
            start_new_session=True)
        self.processes.append(self.watch)
        threading.Thread(target=self.read_watch, args=(self.watch,), daemon=True).start()

    def read_watch(self, process):
        for line in process.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            event["seen"] = time.monotonic()
            with self.events_lock:
                if process is self.watch:
                    self.events.append(event)
                self.events_lock.notify_all()

    def stop_watch(self):
        if self.watch and self.watch.poll() is None:
            os.killpg(self.watch.pid, signal.SIGTERM)
            try:
                self.watch.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.watch.pid, signal.SIGKILL)
        self.watch = None

    def listed(self):
        """The addresses the watch holds listed now."""
        now = set()
        with self.events_lock:
            for event in self.events:
                key = "%s:%s" % (event["ip"], event["port"])
                if event["event"] == "joined":
                    now.add(key)
                elif event["event"] == "dropped":
                    now.discard(key)
        return now

    def drops(self):
        with self.events_lock:
            return [e for e in self.events if e["event"] == "dropped"]

    def wait_for(self, condition, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(0.05)
        raise RuntimeError("not within %s s: %s" % (seconds, what))

    def cleanup(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 10
        for process in self.processes:
            try:
                process.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()
        for ns in reversed(self.namespaces):
            run("ip", "netns", "del", ns, check=False)
        if self.args.keep_logs:
            log("logs kept in " + self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)


# --- the checks and figures ----------------------------------------------------------------

class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, text):
        log(("ok   " if condition else "FAIL ") + text)
        if not condition:
            self.failures.append(text)


def start_cluster(bed, trusted_pub, skewed=None):
    """Every host's client, trusting the console's key, and one on the console's own host on its
    interface without a broadcast address. Even hosts set TOVRIN_ANNOUNCE_ADDRESS, odd ones take
    the default. The skewed host's client runs 90 s ahead and signs its answers with a key of its
    own."""
    for host in bed.hosts:
        extra = ["--name-suffix", host.name, "--trust", trusted_pub]
        if host is skewed:
            extra += ["--client-key", client_key(bed, host)]
        bed.start_client(host, announce=host.ip if host.index % 2 == 0 else None, extra=extra,
                         faketime="+90s" if host is skewed else None)
    local = Host(bed, 0, 1, False)
    local.name, local.ip, local.uid = "console-local", "10.78.0.1", FIRST_CLIENT_UID
    local.log_path = os.path.join(bed.work, "logs", "console-local.log")
    bed.start_client(local, ns=bed.console, announce=local.ip,
                     extra=["--name-suffix", "console"])
    # The console's scan finds what is there when it starts; the next comes a minute later.
    folder = os.path.join(bed.share, "Clients_V4")
    bed.wait_for(lambda: os.path.isdir(folder) and len(
        [n for n in os.listdir(folder) if n.endswith(".clt")]) == len(bed.hosts) + 1, 60,
        "every client's presence file")
    return local


def expected_addresses(bed, local):
    return {"%s:%d" % (h.ip, PORT) for h in bed.hosts} | {"%s:%d" % (local.ip, PORT)}


def first_listing_time(bed, expected, limit):
    """Seconds from a watch's start to the listing of every expected address."""
    bed.start_watch()
    try:
        bed.wait_for(lambda: expected <= bed.listed(), limit, "a complete listing")
    except RuntimeError:
        return None
    with bed.events_lock:
        joined = {}
        for event in bed.events:
            key = "%s:%s" % (event["ip"], event["port"])
            if event["event"] == "joined" and key in expected:
                joined.setdefault(key, event["seen"])
    return max(joined.values()) - bed.watch_started


def restart_chosen(bed, chosen, key_file, checks):
    """A signed Restart to the chosen hosts reaches exactly those (their logs say so): --wait
    sends the same datagram again until each has restarted."""
    def restarts(host):
        return len(re.findall(r"command \[Restart\].*: restarting", host.log_text()))

    before = {h.name: restarts(h) for h in bed.hosts}
    argv = ["restart", "--share-dir", bed.share, "--wait", "--timeout", "8", "--key-file",
            key_file]
    for host in chosen:
        argv += ["--address", "%s:%d" % (host.ip, PORT)]
    result = bed.ctl(*argv)
    time.sleep(2)
    reached = {h.name for h in bed.hosts if restarts(h) > before[h.name]}
    done = {h.name for h in chosen if "done %s:%d " % (h.ip, PORT) in result.stdout}
    checks.expect(reached == {h.name for h in chosen} and reached == done,
                  "a signed Restart to %d chosen hosts reaches exactly those (%d reached, %d "
                  "reported done)" % (len(chosen), len(reached), len(done)))
    return reached


def death_time(bed, host):
    """Kills a client and takes its link down (no refusal comes back): seconds to its drop."""
    key = "%s:%d" % (host.ip, PORT)
    os.killpg(host.process.pid, signal.SIGKILL)
    run("ip", "link", "set", "eth0", "down", ns=host.ns)
    died = time.monotonic()
    limit = TICK_S + DROP_AFTER * TICK_S + 3 + 10
    try:
        bed.wait_for(lambda: key not in bed.listed(), limit, "the dead host's drop")
    except RuntimeError:
        return None
    return time.monotonic() - died


def skew_refused(bed, host, key_file):
    """A signed command to a host whose clock is 90 s ahead is refused as stale.

    With 10% loss each way the tool's one wait for answers may miss the host, and a command not
    sent is no refusal: a few tries."""
    for _ in range(3):
        sent = bed.ctl("restart", "--share-dir", bed.share, "--address",
                       "%s:%d" % (host.ip, PORT), "--key-file", key_file, "--timeout", "5")
        try:
            bed.wait_for(lambda: re.search(r"command \[Restart\].*refused \(stale",
                                           host.log_text()) is not None, 15, "the stale refusal")
            return True
        except RuntimeError:
            log("no stale refusal yet; tovrin-ctl said (exit %d): %s %s" %
                (sent.returncode, sent.stdout.strip(), sent.stderr.strip()))
    return False


def client_key(bed, host):
    """A secret key of the host's own, made by its user as on the node."""
    keys = os.path.join(bed.work, "keys", host.name)
    os.makedirs(keys, exist_ok=True)
    os.chown(keys, host.uid, GROUP)
    os.chmod(keys, 0o700)
    path = os.path.join(keys, "client.key")
    result = subprocess.run(bed.as_user(host.uid, True) + [bed.args.ctl, "keygen", path],
                            capture_output=True, text=True, env=bed.user_env(host.name, host.uid))
    if result.returncode != 0:
        raise RuntimeError("keygen for %s: %s" % (host.name, result.stderr))
    return path


def skew_listed(bed, host):
    """The skewed host's row in tovrin-ctl list --json: listed from its signed answers, with how
    far its clock is off. A few tries, since one listing at 10% loss may miss it."""
    row = None
    for _ in range(3):
        result = bed.ctl("list", "--json", "--share-dir", bed.share, "--address",
                         "%s:%d" % (host.ip, PORT), "--timeout", "5")
        try:
            rows = json.loads(result.stdout)
        except ValueError:
            rows = []
        row = rows[0] if rows else None
        if row and row.get("state") == "responding":
            break
    log("the skewed host as listed: %s" % json.dumps(row))
    return row


def folder_checks(bed, checks):
    folder = os.path.join(bed.share, "Clients_V4")
    info = os.stat(folder)
    checks.expect(info.st_gid == GROUP and (info.st_mode & 0o7777) == 0o2775,
                  "the client folder made by a client is group %d, 2775 (is %d, %o)"
                  % (GROUP, info.st_gid, info.st_mode & 0o7777))
    owners, modes = set(), set()
    for name in os.listdir(folder):
        if name.endswith(".clt"):
            file_info = os.stat(os.path.join(folder, name))
            owners.add(file_info.st_uid)
            modes.add(file_info.st_mode & 0o777)
    checks.expect(len(owners) == len(bed.hosts) + 1 and modes == {0o644},
                  "presence files of %d users, each readable by the console's user (modes %s)"
                  % (len(owners), sorted(oct(m) for m in modes)))


def window_check(bed, expected, checks):
    """Once: the real window under Xvfb lists every client: expected holds their host names."""
    if not shutil.which("Xvfb"):
        checks.expect(False, "Xvfb is missing")
        return
    display = ":%d" % (50 + os.getpid() % 40)
    bed.spawn(["Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
              ns=bed.console, log_path=os.path.join(bed.work, "logs", "xvfb.log"))
    env = bed.ctl_env()
    config = os.path.join(env["XDG_CONFIG_HOME"], "quelb")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Tarvo_V2.conf"), "w") as settings:
        settings.write("[ServerSettings]\nShareDir=%s\nDefaultPort=20000\n" % bed.share)
    for path, _, files in os.walk(env["HOME"]):
        os.chown(path, CONSOLE_UID, CONSOLE_UID)
        for name in files:
            os.chown(os.path.join(path, name), CONSOLE_UID, CONSOLE_UID)
    dump = os.path.join(env["HOME"], "table.txt")
    env.update({"DISPLAY": display, "TOVRIN_TABLE_DUMP": dump, "QT_QPA_PLATFORM": "xcb"})
    bed.wait_for(lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:]), 20, "Xvfb")
    window = bed.spawn(bed.as_user(CONSOLE_UID, False) + [bed.args.console],
                       ns=bed.console, env=env,
                       log_path=os.path.join(bed.work, "logs", "window.log"))

    def rows():
        """The host names of the rows shown responding (mark, name, ..., state)."""
        try:
            lines = open(dump, encoding="utf-8", errors="replace").read().splitlines()
        except FileNotFoundError:
            return set()
        cells = [line.split("\t") for line in lines]
        return {c[1].split(":")[0] for c in cells if len(c) > 2 and c[-1] == "responding"}

    try:
        bed.wait_for(lambda: rows() == expected, 40, "the window's table")
        listed = True
    except RuntimeError:
        listed = False
    checks.expect(listed, "the window lists all %d clients responding (%d seen)"
                  % (len(expected), len(rows())))
    shot = os.path.join(bed.work, "logs", "window.png")
    subprocess.run(["ip", "netns", "exec", bed.console, "sh", "-c",
                    "command -v import >/dev/null && DISPLAY=%s import -window root %s"
                    % (display, shot)], capture_output=True)
    os.killpg(window.pid, signal.SIGTERM)


def make_keys(bed):
    keys = os.path.join(bed.work, "keys", "console")
    os.makedirs(keys, exist_ok=True)
    os.chown(keys, CONSOLE_UID, CONSOLE_UID)
    os.chmod(keys, 0o700)
    key_file = os.path.join(keys, "console.key")
    result = bed.ctl("keygen", key_file)
    if result.returncode != 0:
        raise RuntimeError("keygen: " + result.stderr)
    pub = os.path.join(bed.work, "keys", "console.key.pub")
    shutil.copy(key_file + ".pub", pub)
    os.chmod(pub, 0o644)
    return key_file, pub


def check_run(bed):
    checks = Checks()
    key_file, pub = make_keys(bed)
    skewed = bed.hosts[-1]
    local = start_cluster(bed, trusted_pub=pub, skewed=skewed)
    expected = expected_addresses(bed, local)
    listing = first_listing_time(bed, expected, 60)
    checks.expect(listing is not None,
                  "clients on both networks and the console's own are all listed (%s s)" %
                  ("%.1f" % listing if listing is not None else "never"))
    if listing is None:
        log("listed: %s, missing %s" % (sorted(bed.listed()), sorted(expected - bed.listed())))
    checks.expect(all("announcing " + h.ip in h.log_text() for h in bed.hosts + [local]),
                  "every client logs the address it announces and why")
    folder_checks(bed, checks)
    unreachable = [h.name for h in bed.hosts + [local] if "could not be sent" in h.log_text()]
    checks.expect(not unreachable, "no client failed to send an answer (%s)" % unreachable)

    time.sleep(3 * TICK_S)
    checks.expect(not bed.drops(), "no live client dropped in %d ticks at %d%% loss (%d drops)"
                  % (3, bed.args.loss, len(bed.drops())))
    restart_chosen(bed, bed.hosts[:3], key_file, checks)
    checks.expect(skew_refused(bed, skewed, key_file),
                  "a signed command to a host 90 s ahead is refused as stale and logged")
    row = skew_listed(bed, skewed)
    skew = row.get("clock_skew") if row else None
    checks.expect(row is not None and row.get("verified") is True and skew is not None and
                  abs(skew - 90) < 5,
                  "the host 90 s ahead is listed verified with clock_skew 90 (%s)" % skew)
    dead = death_time(bed, bed.hosts[1])
    bound = DROP_AFTER * TICK_S + TICK_S + 3
    checks.expect(dead is not None and dead <= bound,
                  "a dead host is dropped within %d s of its death (%s s)"
                  % (bound, "%.1f" % dead if dead is not None else "never"))
    if bed.args.window:
        window_check(bed, {h.name for h in bed.hosts + [local] if h is not bed.hosts[1]}, checks)
    return checks


def figures_run(bed):
    """The scale run: prints the figures; checks nothing but that the run completed."""
    checks = Checks()
    key_file, pub = make_keys(bed)
    local = start_cluster(bed, pub)
    expected = expected_addresses(bed, local)
    starts = []
    for _ in range(bed.args.starts):
        starts.append(first_listing_time(bed, expected, 60))
    log("first complete listing at %d%% loss, %d starts: %s s" % (
        bed.args.loss, len(starts), ["%.1f" % s if s is not None else "none" for s in starts]))
    within5 = sum(1 for s in starts if s is not None and s <= 5)
    print("FIGURE first_listing_within_5s %d/%d" % (within5, len(starts)), flush=True)

    bed.set_loss(bed.args.loss)  # fresh counters for the long run
    bed.start_watch()
    bed.wait_for(lambda: expected <= bed.listed(), 60, "a complete listing")
    drops_before = len(bed.drops())
    log("running %d s at %d%% loss each way" % (bed.args.figures, bed.args.loss))
    time.sleep(bed.args.figures)
    false_drops = len(bed.drops()) - drops_before
    counters = bed.loss_counters()
    loss_out = counters["out"][1] / max(counters["out"][0], 1)
    loss_in = counters["in"][1] / max(counters["in"][0], 1)
    attempt_loss = 1 - (1 - loss_out) * (1 - loss_in)
    # A responding client misses a tick when all 1 + RetriesPerTick attempts are lost, and is
    # dropped when, not responding, the 1 + SilentRetriesPerTick attempts of its next tick are
    # lost too (the budget of this bed leaves them all their retries).
    per_tick = attempt_loss ** (1 + RETRIES) * attempt_loss ** (1 + SILENT_RETRIES)
    per_1000_client_hours = per_tick * 3600 / TICK_S * 1000
    print("FIGURE hosts %d" % len(bed.hosts))
    print("FIGURE loss_out %.4f loss_in %.4f per_attempt %.4f" % (loss_out, loss_in,
                                                                attempt_loss))
    print("FIGURE false_drops %d in %d s" % (false_drops, bed.args.figures))
    print("FIGURE expected_false_drops_per_1000_client_hours %.2f" % per_1000_client_hours)

    checks_restart = Checks()
    chosen = bed.hosts[2:12]
    reached = restart_chosen(bed, chosen, key_file, checks_restart)
    print("FIGURE restart_10_reached_exactly %s (%d)" % (
        reached == {h.name for h in chosen}, len(reached)))
    dead = death_time(bed, bed.hosts[0])
    print("FIGURE death_to_drop_s %s (bound: first tick after death + %d ticks + 3 s, at most "
          "%d s)" % ("%.1f" % dead if dead is not None else "none", DROP_AFTER,
                     TICK_S * (DROP_AFTER + 1) + 3))
    if bed.args.zero_loss_start:
        bed.set_loss(0)
        alive = expected - {"%s:%d" % (bed.hosts[0].ip, PORT)}
        zero = [first_listing_time(bed, alive, 60) for _ in range(3)]
        print("FIGURE first_listing_0_loss_s %s" % ["%.1f" % s if s is not None else "none"
                                                    for s in zero])
    sys.stdout.flush()
    checks.failures += checks_restart.failures
    return checks


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release",
                        help="the build folder, where the programs are by default")
    parser.add_argument("--client", help="tovrin-client")
    parser.add_argument("--ctl", help="tovrin-ctl")
    parser.add_argument("--console", help="the console, Tovrin")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))), help="the project folder")
    parser.add_argument("--hosts", type=int, default=int(os.environ.get("TOVRIN_BED_HOSTS", 50)))
    parser.add_argument("--loss", type=int, default=10, help="percent dropped each way")
    parser.add_argument("--delay", default="20+10", help="wirefilter -d MS+JITTER")
    parser.add_argument("--delayed-hosts", default="4", help="how many, or all")
    parser.add_argument("--check", action="store_true", help="the CTest case")
    parser.add_argument("--window", action="store_true", help="also the window under Xvfb")
    parser.add_argument("--figures", type=int, default=0, help="seconds of the scale run")
    parser.add_argument("--starts", type=int, default=10)
    parser.add_argument("--zero-loss-start", action="store_true")
    parser.add_argument("--keep-logs", action="store_true")
    args = parser.parse_args()
    args.delayed_hosts = args.hosts if args.delayed_hosts == "all" else int(args.delayed_hosts)
    args.client = args.client or os.path.join(args.build, "tools", "tovrin-client")
    args.ctl = args.ctl or os.path.join(args.build, "tools", "ctl", "tovrin-ctl")
    args.console = args.console or os.path.join(args.build, "app", "Tovrin")

    bed = Bed(args)
    reason = bed.check_machine()
    if reason:
        print("cluster bed skipped: " + reason)
        shutil.rmtree(bed.work, ignore_errors=True)
        return SKIP

    def on_signal(number, _frame):
        raise KeyboardInterrupt("signal %d" % number)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    checks = None
    try:
        bed.build()
        checks = figures_run(bed) if args.figures else check_run(bed)
    except (RuntimeError, KeyboardInterrupt, subprocess.TimeoutExpired) as e:
        log("FAIL the bed stopped: %s" % e)
        args.keep_logs = True
        return 1
    finally:
        if checks and checks.failures:
            args.keep_logs = True
        bed.cleanup()
    if checks.failures:
        log("%d checks failed" % len(checks.failures))
        return 1
    log("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
