"""What the tests of tovrin-serve share: a private network, the programs, waiting."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SKIP = 77
INSIDE_MARK = "TOVRIN_PRIVATE_NETWORK"
TIMEOUT = 30.0


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run_inside_private_network():
    """Outside a private network namespace, runs this script again inside one with loopback up
    and exits with its code (77 where none can be made). Inside, returns."""
    if os.environ.get(INSIDE_MARK):
        return
    script = "ip link set lo up && exec \"$@\""
    environment = dict(os.environ, **{INSIDE_MARK: "1"})
    for prefix in (["unshare", "-n"], ["unshare", "-r", "-n"]):
        probe = subprocess.run(prefix + ["true"], capture_output=True)
        if probe.returncode == 0:
            code = subprocess.call(prefix + ["sh", "-c", script, "sh", sys.executable] + sys.argv,
                                   env=environment)
            sys.exit(code)
    print("no private network namespace can be made here", file=sys.stderr)
    sys.exit(SKIP)


def wait_for(probe, what, timeout=TIMEOUT, delay=0.1):
    """Polls probe() until it gives something true and returns that; fails after timeout."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
            if last:
                return last
        except (OSError, ValueError) as error:
            last = error
        time.sleep(delay)
    raise Failure(f"{what}: not within {timeout} s (last: {last!r})")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def get_json(url, headers=None):
    request = urllib.request.Request(url, headers=headers or {})
    with urllib.request.urlopen(request, timeout=10) as response:
        return json.loads(response.read())


class Processes:
    """The processes a test starts, each ended by its own id when the test ends."""

    def __init__(self, folder):
        self.folder = folder
        self.started = []

    def start(self, name, arguments, env=None):
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=log,
                                   env=env or os.environ, start_new_session=True)
        self.started.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in self.started:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class Cluster:
    """Share directories with simulated clients, and a tovrin-serve per share directory."""

    def __init__(self, serve, client, folder, processes):
        self.serve = serve
        self.client = client
        self.folder = folder
        self.processes = processes

    def environment(self, name):
        home = os.path.join(self.folder, name + "-home")
        os.makedirs(home, exist_ok=True)
        return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                    TEMP=home, TMPDIR=home, APPDATA=home)

    def share_dir(self, name):
        path = os.path.join(self.folder, name)
        os.makedirs(path, exist_ok=True)
        return path

    def clients(self, name, share, count, port):
        return self.processes.start(name, [self.client, "--share-dir", share, "--count", str(count),
                                           "--port", str(port), "--job-seconds", "2"],
                                    env=self.environment(name))

    def await_presence(self, share, count):
        """Waits until the share directory holds count presence files: the roster finds
        clients by its scans, the next of which comes only a minute later."""
        folder = os.path.join(share, "Clients_V4")
        wait_for(lambda: os.path.isdir(folder) and
                 len([n for n in os.listdir(folder) if n.endswith(".clt")]) >= count,
                 f"{count} presence files in {share}")

    def serve_instance(self, name, share, udp_port, extra=()):
        """Starts tovrin-serve and returns (process, base URL)."""
        process = self.processes.start(name, [self.serve, "--share-dir", share, "--listen",
                                              "127.0.0.1:0", "--udp-port", str(udp_port), *extra],
                                       env=self.environment(name))
        line = process.stdout.readline().decode()
        check(line.startswith("listening on "), f"{name} did not start: {line!r}")
        return process, line[len("listening on "):].strip()


def main(cases, parser):
    """Runs the cases in a private network; exit 0 when all pass, 1 when one fails."""
    run_inside_private_network()
    arguments = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="tovrin-serve-test-")
    processes = Processes(folder)
    failed = False
    try:
        for case in cases:
            try:
                case(arguments, folder, processes)
                print(f"PASS {case.__name__}")
            except Failure as failure:
                failed = True
                print(f"FAIL {case.__name__}: {failure}")
            finally:
                processes.stop_all()
                processes.started.clear()
    finally:
        if failed:
            for name in sorted(os.listdir(folder)):
                if name.endswith(".log"):
                    with open(os.path.join(folder, name), errors="replace") as log:
                        print(f"--- {name}\n{log.read()[-3000:]}")
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(1 if failed else 0)
